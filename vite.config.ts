// Builds the page into exactly four files: index.html, one script bundle,
// one style sheet and one logo, each asset with a content-hash name.
import { defineConfig } from 'vite';

const profile = process.env.VARLUNE_PROFILE ?? 'local';

export default defineConfig({
  root: 'page',
  base: '/',
  publicDir: false,
  // .env (production settings) lives at the repository root, not in page/.
  envDir: '..',
  // The page also reads the web site's base address, the same setting the
  // host's opener uses.
  envPrefix: ['VITE_', 'VARLUNE_WEB_BASE_URL'],
  define: {
    __VARLUNE_PROFILE__: JSON.stringify(profile),
  },
  build: {
    outDir: process.env.VARLUNE_PAGE_OUT ?? '../build/page-dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    target: 'es2022',
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: { port: 1420, strictPort: true },
});
