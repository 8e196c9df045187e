// Injected into our own page before any page script when the view draws on the CPU: the page's
// styles then spare the effects that are redrawn at a high cost in every frame there.
document.documentElement.dataset.rendering = 'software';
