export { default } from "./relgraph/RelGraphApp";
