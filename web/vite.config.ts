import { defineConfig, type Plugin } from 'vitest/config';
import { collectLicenses, sqlcipherNotice } from './tools/licenses.mjs';

// The licences dialog's package table, collected from what this build ships.
function licenses(): Plugin {
  const id = 'virtual:licenses';
  return {
    name: 'vq-licenses',
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load: (loaded) =>
      loaded === `\0${id}`
        ? `export const packages = ${JSON.stringify(collectLicenses())};\nexport const sqlcipher = ${JSON.stringify(sqlcipherNotice())};`
        : null,
  };
}

// Every asset is a file of its own (the native asset table serves them by path), so nothing is
// inlined; the page must run under a policy without inline scripts or styles.
export default defineConfig({
  base: '/',
  plugins: [licenses()],
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      onwarn(warning, warn) {
        // The icon set marks its modules for server rendering, which this page does not do.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
