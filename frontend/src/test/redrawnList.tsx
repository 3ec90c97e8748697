// A list that the apps draw anew under the user's keys (put up again for a newly
// active OC), as the table of such lists (layers/redraws.test.tsx) drives it:
// while the list is read again the focus rests where a key does nothing; once it
// is read, the user is on the same control of the same item, else of the next
// one, else of the previous one, unless she went elsewhere meanwhile.
import { Fragment, useState, type ReactNode } from "react";
import { Layer, LayerStackProvider } from "../main/layers/Layer";
import { useOcRemount } from "../main/ocRemount";
import { holdEach, type FakeIpc } from "./fakeIpc";

export interface RedrawnListCase {
  /** The list, as the table names its rows. */
  name: string;
  /** The host's command the list is read by: held while the apps are drawn anew. */
  read: string;
  /**
   * Puts the list up as the user finds it, three items read from a fake host, in
   * an app the page puts up anew for each newly active OC (RemountedApp); lets
   * it settle and answers the host.
   */
  setUp(): Promise<FakeIpc>;
  /** Takes the item at `index` out of what the host answers from now on (deleted elsewhere). */
  drop(index: number): void;
  /** The labels of the items listed now, in order. */
  listed(): string[];
  /** The control the user is on, of the item listed at `index` now. */
  control(index: number): HTMLElement | null;
  /** A control of the screen drawn anew, there while the list is read, that the user may go to. */
  elsewhere(): HTMLElement | null;
  /** Lets what the page set off run its course: the host's answers, the slides. */
  settle(): Promise<void>;
  /** Ends what setUp started (a fake clock). */
  tearDown?(): Promise<void> | void;
}

function Keyed({ app }: { app: (close: () => void) => ReactNode }) {
  const { remount } = useOcRemount();
  const [open, setOpen] = useState(true);
  return open ? <Fragment key={remount}>{app(() => setOpen(false))}</Fragment> : null;
}

/**
 * The page's open app as App.tsx holds it: in a layer of the page's stack, keyed
 * by the remount count, so that a newly active OC puts it up anew; its close
 * takes it down.
 */
export function RemountedApp({ app }: { app: (close: () => void) => ReactNode }) {
  return (
    <LayerStackProvider>
      <Layer>
        <div>
          <Keyed app={app} />
        </div>
      </Layer>
    </LayerStackProvider>
  );
}

/**
 * Holds every call of `command` until the returned release, which answers them
 * as the host's table does then (an item dropped meanwhile is not in it).
 */
export function holdReads(ipc: FakeIpc, command: string): () => void {
  const answer = ipc.answers[command];
  const reads = holdEach();
  const args: Record<string, unknown>[] = [];
  ipc.answers[command] = (a) => {
    args.push(a);
    return reads.answer();
  };
  return () => {
    ipc.answers[command] = answer;
    reads.held.forEach((read, i) => read.resolve(typeof answer === "function" ? answer(args[i]) : answer));
  };
}
