// The mouse's presses as the page sees them: each pointerdown and pointerup
// ("down 2", "up 0": the event and its button), stored in the settings
// (custom_prompt) after each, where the test reads them.  A text field at the
// top has the editing menu.
export function runPointer(ipc) {
  document.body.innerHTML =
    '<input id="field" style="position:fixed;left:20px;top:20px;width:200px;height:30px">';
  const seen = [];
  // One write after another: the last one stored holds every event.
  let writes = Promise.resolve();
  const store = () => {
    const value = JSON.stringify(seen);
    writes = writes.then(() => ipc.invoke("set_app_meta_cmd", { key: "custom_prompt", value }));
    return writes;
  };
  for (const [type, name] of [["pointerdown", "down"], ["pointerup", "up"]]) {
    addEventListener(type, (e) => {
      seen.push(`${name} ${e.button}`);
      store();
    }, true);
  }
  return store();
}
