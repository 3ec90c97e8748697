import { useCallback, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import type { MomentCommentView, MomentView } from "../messages/moments";
import { showToast } from "../services";
import { T } from "../texts";
import { useShellEvent } from "../useShellEvent";

/**
 * The moments of every OC. A like shows at once and is taken back when it cannot
 * be stored; a comment is added once stored; the comments of a moment are read
 * again when the back-end says its replies arrived.
 */
export function useMoments() {
  const [moments, setMoments] = useState<MomentView[]>([]);
  const [loading, setLoading] = useState(true);
  const shown = useRef<MomentView[]>([]);
  shown.current = moments;

  const update = (id: number, change: (m: MomentView) => MomentView) =>
    setMoments((list) => list.map((m) => (m.id === id ? change(m) : m)));

  const loadAllMoments = useCallback(async () => {
    setLoading(true);
    try {
      setMoments((await invoke<MomentView[] | null>("get_all_moments")) ?? []);
    } catch (e) {
      console.error(T.moments.logLoad, e);
    } finally {
      setLoading(false);
    }
  }, []);

  const setLiked = useCallback(async (id: number, liked: boolean) => {
    update(id, (m) => ({ ...m, user_liked: liked }));
    try {
      await invoke("toggle_moment_like", { momentId: id, liked });
    } catch (e) {
      update(id, (m) => ({ ...m, user_liked: !liked }));
      showToast(errorText(e), "error");
    }
  }, []);

  /** True once the comment is stored and shown. */
  const addComment = useCallback(async (id: number, text: string): Promise<boolean> => {
    try {
      const comment = await invoke<MomentCommentView>("add_moment_comment", { momentId: id, text });
      update(id, (m) => ({ ...m, comments: [...m.comments, comment] }));
      return true;
    } catch (e) {
      showToast(errorText(e), "error");
      return false;
    }
  }, []);

  useShellEvent<{ moment_id: number }>("moment-comments-updated", (e) => {
    const id = e.payload?.moment_id;
    if (!shown.current.some((m) => m.id === id)) return;
    invoke<MomentCommentView[] | null>("list_moment_comments", { momentId: id }).then(
      (comments) => update(id, (m) => ({ ...m, comments: comments ?? [] })),
      (err) => console.error("[useMoments] list_moment_comments failed:", err),
    );
  });

  return { moments, loading, loadAllMoments, setLiked, addComment };
}
