export type { MireloIpc, ShellEvent, WindowLabel, ShellCommands, ShellCommandName } from "./contract";
export { IPC_GLOBAL } from "./contract";
export { invoke, invokeShell, hasShell, ipcObject, errorText } from "./core";
export { listen, listenScoped, emit, emitTo, type UnlistenFn } from "./event";
export { getCurrentWindow, type CurrentWindow } from "./window";
export { appDataDir, join, normalize, dirname, basename, extname, isAbsolute } from "./path";
export { convertFileSrc } from "./convert";
export { exit, relaunch } from "./process";
export { onDragDropEvent, readDragDrop, DRAG_DROP_EVENT, type DragDropEvent } from "./dragdrop";
