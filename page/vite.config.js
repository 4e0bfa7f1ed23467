import { defineConfig } from 'vite';
import { bundledFonts } from './bundled-fonts.js';
import { resolveBuildSettings } from './build-settings-env.js';

// Vite hands VITE_* variables of the environment to the page script
// (import.meta.env) and to index.html (%VITE_...%); fill in the defaults of
// those the build did not set.
Object.assign(process.env, resolveBuildSettings(process.env));

// Vite appends the built script and style sheet at the end of <head>. The
// content-policy meta element must stay the last element of the head (the
// shell fills in its placeholder), so move it back behind them.
function cspMetaLast() {
  const meta = /\s*<meta http-equiv="Content-Security-Policy" content="__CSP_POLICY__"\s*\/?>/;
  return {
    name: 'csp-meta-last',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const found = html.match(meta);
        if (!found) throw new Error('index.html lost its Content-Security-Policy placeholder');
        return html.replace(meta, '').replace(/\n?(\s*)<\/head>/, `\n$1  ${found[0].trim()}\n$1</head>`);
      },
    },
  };
}

export default defineConfig({
  // The font links take the place of the head's "font links" comment.
  plugins: [bundledFonts(), cspMetaLast()],
  build: {
    // One script and one style sheet, both content-hashed, nothing inlined:
    // the shell serves every file from its own asset table.
    assetsInlineLimit: 0,
    modulePreload: false,
  },
});
