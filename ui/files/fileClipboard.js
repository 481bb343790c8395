import { ref } from 'vue'

// Items copied or cut in any Files page of any tab, so that they can be
// pasted in another folder, tab or server: null, or
// {mode: 'copy' | 'cut', paths, sessionId, serverId, serverName, sudo}.
export const fileClipboard = ref(null)

export function clipboardToast(mode, count) {
  return (
    count + (count === 1 ? ' item' : ' items') + (mode === 'cut' ? ' cut' : ' copied') +
    '. Paste them in another folder, or in another server\'s Files tab.'
  )
}

// The Paste button's tooltip.
export function clipboardTitle(clip, serverId) {
  if (!clip) return 'Clipboard empty'
  let t = clip.paths.length + ' item(s) to ' + (clip.mode === 'cut' ? 'move' : 'copy')
  if (clip.serverId !== serverId) t += ' from ' + clip.serverName
  return t
}
