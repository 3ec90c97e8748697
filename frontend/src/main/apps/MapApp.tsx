export { default } from "./map/MapApp";
