// Builds the page into exactly four files: index.html, one script bundle,
// one style sheet and one logo, each asset with a content-hash name; beside
// them the bundle's source map, which the host keeps for the log and never
// serves. index.html carries the profile's content-security policy.
import { defineConfig, loadEnv, type Plugin } from 'vite';

const profile = process.env.VARLUNE_PROFILE ?? 'local';

/**
 * The page's content-security policy for a build profile: scripts, styles
 * and images only from the app itself (no inline script, no eval), no frames
 * or plug-ins, and connections only to the cloud's addresses.
 */
export function contentSecurityPolicy(buildProfile: string, projectId: string): string {
  const cloud =
    buildProfile === 'production'
      ? [
          'https://identitytoolkit.googleapis.com',
          'https://securetoken.googleapis.com',
          'https://firestore.googleapis.com',
          ...(projectId.trim() !== '' ? [`https://us-central1-${projectId.trim()}.cloudfunctions.net`] : []),
        ]
      : ['http://127.0.0.1:8787'];
  return [
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self'",
    "img-src 'self' data: blob:",
    "font-src 'self'",
    // blob: are the page's own objects (the ADIF export's file, say).
    `connect-src 'self' blob: ${cloud.join(' ')}`,
    "frame-src 'none'",
    "child-src 'none'",
    "worker-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

/** Puts the policy first in index.html's head, before any script (build only). */
function pagePolicy(buildProfile: string, projectId: string): Plugin {
  return {
    name: 'varlune-content-security-policy',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: () => [
        {
          tag: 'meta',
          attrs: { 'http-equiv': 'Content-Security-Policy', content: contentSecurityPolicy(buildProfile, projectId) },
          injectTo: 'head-prepend',
        },
      ],
    },
  };
}

const env = loadEnv(
  profile === 'production' ? 'production' : 'development',
  new URL('.', import.meta.url).pathname,
  'VITE_',
);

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
  plugins: [pagePolicy(profile, env.VITE_FIREBASE_PROJECT_ID ?? process.env.VITE_FIREBASE_PROJECT_ID ?? '')],
  build: {
    outDir: process.env.VARLUNE_PAGE_OUT ?? '../build/page-dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    target: 'es2022',
    // The map goes beside the executable for the log (not into the asset
    // table, never served): no comment in the bundle points to it.
    sourcemap: 'hidden',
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
