// The static host (and the shell's asset table) serves these documents directly; each one boots
// the same application, so they are copies of the root document.
export const PRERENDERED_PAGES = [
  '200.html',
  '404.html',
  'onboarding/index.html',
  'orchestrators/terminal/index.html',
  'dashboard/index.html',
  'applications/index.html',
  'filings/index.html',
  'desktop-connect/index.html',
];

export function prerenderedPages() {
  return {
    name: 'corvantine-prerendered-pages',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const root = bundle['index.html'];
      if (!root || root.type !== 'asset') {
        this.error('prerendered_pages_no_root: the build produced no index.html');
      }
      for (const fileName of PRERENDERED_PAGES) {
        this.emitFile({ type: 'asset', fileName, source: root.source });
      }
    },
  };
}
