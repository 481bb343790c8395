import { onBeforeUnmount, watch } from 'vue'

// A page that refreshes itself: `show` runs each time `shown()` turns true, then `tick` every `ms`
// while it stays true. The timer stops when the page is hidden or unmounted, so a hidden tab
// sends nothing to its server.
export function repeatWhileShown(shown, ms, show, tick = show) {
  let timer = null
  const stop = () => {
    if (timer !== null) clearInterval(timer)
    timer = null
  }
  watch(
    shown,
    (on) => {
      stop()
      if (!on) return
      show()
      timer = setInterval(tick, ms)
    },
    { immediate: true },
  )
  onBeforeUnmount(stop)
}
