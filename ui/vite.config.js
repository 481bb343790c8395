import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { deferXterm, lucideKeys, xtermPrivates } from './vite.payload.js'

const privates = xtermPrivates()

// The core embeds exactly three files (index.html, one script, one style
// sheet) and serves them from quorvane://localhost/, so the build must not
// split code, emit extra assets or rely on preload helpers.
export default defineConfig({
  base: '/',
  plugins: [vue(), lucideKeys, deferXterm],
  define: { __VUE_OPTIONS_API__: 'false', __VUE_PROD_DEVTOOLS__: 'false', __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 100 * 1024 * 1024,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    minify: 'terser',
    terserOptions: {
      compress: { passes: 2 },
      mangle: { properties: { regex: privates.regex, keep_quoted: true } },
      nameCache: privates.nameCache,
      // An all-ASCII script is kept by the page's engine as 8-bit text: half the memory of
      // 16-bit text and a faster parse. The few other characters become \u escapes.
      format: { comments: false, ascii_only: true },
    },
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    // Mounting a page takes well under a second alone, but several seconds on a busy 2-core
    // machine; the default 5 s would fail healthy tests there.
    testTimeout: 20000,
    include: ['**/*.test.js'],
    exclude: ['node_modules/**', 'dist/**', '**/*.scratch.test.js'],
  },
})
