import { useCallback, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { giveBackDraft } from "../layers/drafts";
import { latestWrite, type LatestWrite } from "./useLatestWrite";
import { sendQueue, type SendQueue } from "./useSends";
import { storedValue, type StoredValue } from "./useStoredValue";
import { commentDraftKey, type MomentCommentView, type MomentView } from "../messages/moments";
import { showToast } from "../services";
import { T } from "../texts";
import { useShellEvent } from "../useShellEvent";

/**
 * The moments of every OC. A read of the feed that fails is kept (`failed`): the
 * journal says so, not that it is empty. A like shows at once and is taken back
 * when it cannot be stored and no newer press waits; a moment's comments are sent
 * in the order pressed, shown as on their way until stored, and a failed one is
 * given back to the moment's comment box with the error (it waits listed under
 * the box, the error kept beside the box's draft, also while the journal is
 * away). The comments are the active OC's: a switch of the OC gives back every
 * comment not sent yet. The comments of a moment are read again when the
 * back-end says its replies arrived.
 * A read of the comments asked before a comment was stored is not shown: it is
 * asked again, so that it shows both the comment and the replies it was for. A
 * read for replies that arrive while the comment they answer is still on its
 * way waits for it: the comment is then shown once, not also as on its way.
 */
export function useMoments() {
  const [moments, setMoments] = useState<MomentView[]>([]);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState<unknown>(null);
  const shown = useRef<MomentView[]>([]);
  shown.current = moments;

  const update = (id: number, change: (m: MomentView) => MomentView) =>
    setMoments((list) => list.map((m) => (m.id === id ? change(m) : m)));

  const loadAllMoments = useCallback(async () => {
    setLoading(true);
    setFailed(null);
    try {
      setMoments((await invoke<MomentView[] | null>("get_all_moments")) ?? []);
    } catch (e) {
      console.error(T.moments.logLoad, e);
      setFailed(e ?? "");
    } finally {
      setLoading(false);
    }
  }, []);

  // Each moment's like, stored behind the heart (a second press while the first is
  // on its way is kept, and the last one stays).
  const likes = useRef(new Map<number, LatestWrite<boolean>>());
  const setLiked = useCallback(async (id: number, liked: boolean) => {
    let like = likes.current.get(id);
    if (!like) {
      const was = shown.current.find((m) => m.id === id)?.user_liked ?? !liked;
      like = latestWrite(was, (v) => invoke("toggle_moment_like", { momentId: id, liked: v }), (v) => update(id, (m) => ({ ...m, user_liked: v })));
      likes.current.set(id, like);
    }
    try {
      await like.choose(liked);
    } catch (e) {
      showToast(errorText(e), "error");
    }
  }, []);

  // Each moment's comments, as read and as stored by the page.
  const comments = useRef(new Map<number, StoredValue<MomentCommentView[]>>());
  const commentsOf = (id: number) => {
    let c = comments.current.get(id);
    if (!c) {
      const shownNow = shown.current.find((m) => m.id === id)?.comments ?? [];
      const made: StoredValue<MomentCommentView[]> = storedValue(shownNow, () => update(id, (m) => ({ ...m, comments: made.stored() })));
      comments.current.set(id, made);
      c = made;
    }
    return c;
  };

  // Each moment's comments pressed and not yet stored, in the order pressed. The
  // queue lives here, not in the card: it goes on while the card is taken down and put up again.
  const commentQueues = useRef(new Map<number, SendQueue<string>>());
  const [pendingComments, setPendingComments] = useState<ReadonlyMap<number, readonly string[]>>(new Map());
  const commentQueueOf = (id: number) => {
    let q = commentQueues.current.get(id);
    if (!q) {
      const made: SendQueue<string> = sendQueue<string>(
        async (text) => {
          const comment = await invoke<MomentCommentView>("add_moment_comment", { momentId: id, text });
          const listed = shown.current.find((m) => m.id === id)?.comments ?? [];
          // A read that answered first may list it already.
          commentsOf(id).store(listed.some((c) => c.id === comment.id) ? listed : [...listed, comment]);
        },
        // Back to the moment's box, each comment as it was pressed.
        (texts, e) => giveBackDraft<string>(commentDraftKey(id), texts, e),
        () => setPendingComments((all) => new Map(all).set(id, made.pending())),
        { forActiveOc: true },
      );
      commentQueues.current.set(id, made);
      q = made;
    }
    return q;
  };

  // Each moment's last comment pressed, settled once it is stored or given back.
  const lastPressed = useRef(new Map<number, Promise<boolean>>());

  /** Sends a comment after those pressed before it: true once stored and shown, false once given back. */
  const addComment = useCallback((id: number, text: string): Promise<boolean> => {
    const pressed = commentQueueOf(id).press(text);
    lastPressed.current.set(id, pressed);
    return pressed;
  }, []);

  useShellEvent<{ moment_id: number }>("moment-comments-updated", (e) => {
    const id = e.payload?.moment_id;
    if (!shown.current.some((m) => m.id === id)) return;
    const c = commentsOf(id);
    const read = () => c.read(async () => (await invoke<MomentCommentView[] | null>("list_moment_comments", { momentId: id })) ?? []);
    const before = lastPressed.current.get(id);
    void (async () => {
      try {
        await before;
        const got = await read();
        // Not shown: a comment was stored after it was asked (or a newer read came).
        if (c.stored() !== got) await read();
      } catch (err) {
        console.error("[useMoments] list_moment_comments failed:", err);
      }
    })();
  });

  return { moments, loading, failed, loadAllMoments, setLiked, addComment, pendingComments };
}
