// The window should not read like a web page: a stray selection of layout text is dropped, while
// fields and editable text keep theirs.
export function installSelectionRule(doc = globalThis.document) {
  doc.addEventListener('selectionchange', () => {
    const active = doc.activeElement;
    if (active && (active.matches('input, textarea, select') || active.isContentEditable)) return;
    const selection = doc.getSelection();
    if (!selection || selection.rangeCount === 0 || selection.toString().trim() === '') return;
    const ancestor = selection.getRangeAt(0).commonAncestorContainer;
    if (ancestor === doc.body || ancestor === doc.documentElement) selection.removeAllRanges();
  });
}
