// The main window's shared services, in one place for the screens and the lazily
// loaded apps.
export { palette, scheduleColors } from "../shared/palette";
export { chrome, glassPanel, sansStack, serifStack } from "../shared/chromeTokens";
export { cn } from "../shared/cn";
export { showToast, subscribeToasts, runIfAiEnabled, getAiEnabled, setAiEnabled, subscribeAiEnabled, type ToastKind } from "./services";
export { chipStyle, inputStyle, fieldStyle } from "./styles";
export { ConfirmDialog } from "./ui/ConfirmDialog";
export { FieldCardEditor } from "./ui/FieldCardEditor";
export { Switch } from "./ui/Switch";
export { Avatar } from "./ui/Avatar";
export { relativeTime, timeSeparator, parseUtc } from "./timeFormat";
export { mapApi } from "./api/mapApi";
export { relgraphApi, type ParsedRelation, type ParsedRelations } from "./api/relgraphApi";
export { storeRelgraphImage, resolveRelgraphImage, deleteRelgraphImage } from "./api/relgraphImages";
export { useShellEvent } from "./useShellEvent";
export { useWorlds, type World } from "./hooks/useWorlds";
export { useDragDrop } from "./hooks/useDragDrop";
export { T, fill } from "./texts";
