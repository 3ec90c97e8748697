// A module worker: it imports, so it runs only as a module.
import { sum } from "./probe_worker_sum.js";

self.onmessage = (e) => self.postMessage({ sum: sum(e.data), type: e.data.constructor.name });
