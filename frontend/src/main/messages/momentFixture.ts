// What the moments' tests share: the records the host answers for a moment and
// for a comment on it.
import type { MomentCommentView, MomentView } from "./moments";

/** A comment of the user's on the moment `moment_id`, as the host stores it. */
export const comment = (id: number, moment_id: number, text: string): MomentCommentView => ({
  id, moment_id, author_type: "user", author_name: "你", text, created_at: "2026-05-01 10:00:00",
});
/** A moment of the OC 小满's, no picture, no likes, no comments. */
export const moment = (id: number): MomentView => ({
  id, author_type: "oc", author_name: "小满", text_content: `动态${id}`, image_abs_path: null, image_status: "none",
  posted_at: "2026-05-01 09:00:00", likes_json: "[]", user_liked: false, comments: [], oc_id: "oc-1", oc_display_name: "小满",
});
