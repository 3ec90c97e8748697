// What jsdom lacks and the UI libraries expect.
class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= NoResize as unknown as typeof ResizeObserver;
// jsdom lays nothing out, and has no scrolling into view.
Element.prototype.scrollIntoView ??= () => {};
