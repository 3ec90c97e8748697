// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, fail, holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { forgetDrafts } from "../layers/drafts";
import { fill, T } from "../texts";
import { MomentsJournal } from "./MomentsJournal";
import type { MomentCommentView, MomentView } from "./moments";

const M = T.moments;
let ipc: FakeIpc;

const comment = (id: number, moment_id: number, author_type: string, author_name: string, text: string): MomentCommentView => ({
  id, moment_id, author_type, author_name, text, created_at: "2026-05-01 10:00:00",
});
const moment = (id: number, over: Partial<MomentView> = {}): MomentView => ({
  id, author_type: "oc", author_name: "小满", text_content: `动态${id}`, image_abs_path: null, image_status: "none",
  posted_at: "2026-05-01 09:00:00", likes_json: "[]", user_liked: false, comments: [], oc_id: "oc-1", oc_display_name: "小满", ...over,
});

beforeEach(() => {
  ipc = installFakeIpc({ get_all_moments: [] });
});

afterEach(() => {
  cleanup();
  // Drafts live as long as the page: each test starts without any, nor any comment given back.
  forgetDrafts();
  removeFakeIpc();
  vi.restoreAllMocks();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const cards = () => screen.queryAllByTestId("moment-card");

async function mount(moments: MomentView[]) {
  ipc.answers.get_all_moments = moments;
  render(<MomentsJournal onClose={() => {}} />);
  await settle();
}

describe("the feed", () => {
  it("shows the cards in the order given, each with its picture state, likes and comments", async () => {
    await mount([
      moment(4, { image_status: "done", image_abs_path: "/data/moments/a.jpg", likes_json: '["你","小满"]', user_liked: true }),
      moment(3, { image_status: "pending", author_type: "npc", author_name: "阿杰", comments: [comment(1, 3, "user", "你", "好耶"), comment(2, 3, "npc", "阿杰", "嘿嘿")] }),
      moment(2, { image_status: "failed" }),
      moment(1, { image_status: "done", image_abs_path: null }),
    ]);
    expect(cards().map((c) => c.querySelector("p")?.textContent)).toEqual(["动态4", "动态3", "动态2", "动态1"]);
    const [photo, pending, failed, none] = cards();
    expect(within(photo).getByTestId("moment-photo").querySelector("img")?.getAttribute("src")).toBe(`asset://localhost/${encodeURIComponent("/data/moments/a.jpg")}`);
    expect(within(photo).getByTestId("moment-likes").textContent).toBe("你、小满");
    expect(within(photo).getByRole("button", { name: M.unlike }).getAttribute("aria-pressed")).toBe("true");
    expect(within(pending).getByTestId("moment-photo-status").textContent).toBe(M.pending);
    expect(within(failed).getByTestId("moment-photo-status").textContent).toBe(M.failed);
    expect(within(none).queryByTestId("moment-photo")).toBeNull();
    expect(within(none).queryByTestId("moment-photo-status")).toBeNull();
    expect(within(pending).getByRole("img", { name: fill(M.avatar, { author_name: "阿杰" }) }).textContent).toBe("阿杰");
    expect(within(pending).getByLabelText(fill(M.author, { author_name: "阿杰" })).parentElement?.textContent).toBe("阿杰 · 小满");
    expect(within(photo).getByLabelText(fill(M.author, { author_name: "小满" })).parentElement?.textContent).toBe("小满");
    expect(within(pending).getByTestId("moment-comments").textContent).toBe("你：好耶阿杰：嘿嘿");
  });

  it("says it is loading until the list comes, then shows the empty page", async () => {
    const answer = deferred<MomentView[]>();
    ipc.answers.get_all_moments = answer.answer;
    render(<MomentsJournal onClose={() => {}} />);
    await settle();
    expect(screen.getByText(M.loading)).toBeTruthy();
    answer.resolve([]);
    await settle();
    expect(screen.getByTestId("moments-empty").textContent).toBe(M.empty);
  });

  it("logs a failed load and says so with 重试, not as an empty journal; 重试 reads it again", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    ipc.answers.get_all_moments = fail("database is locked");
    render(<MomentsJournal onClose={() => {}} />);
    await settle();
    expect(error).toHaveBeenCalledWith(M.logLoad, "database is locked");
    expect(screen.getByTestId("read-failed").textContent).toContain("database is locked");
    expect(screen.queryByTestId("moments-empty")).toBeNull();

    ipc.answers.get_all_moments = [moment(5)];
    fireEvent.click(screen.getByRole("button", { name: T.common.retry }));
    await settle();
    expect([screen.queryByTestId("read-failed"), cards()]).toEqual([null, [expect.anything()]]);
    expect(ipc.argsOf("get_all_moments")).toHaveLength(2);
  });
});

describe("likes", () => {
  it("fills the heart at once and stores the new state", async () => {
    await mount([moment(7)]);
    fireEvent.click(screen.getByRole("button", { name: M.like }));
    expect(screen.getByRole("button", { name: M.unlike }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByTestId("moment-likes").textContent).toBe("你");
    await settle();
    fireEvent.click(screen.getByRole("button", { name: M.unlike }));
    await settle();
    expect(ipc.argsOf("toggle_moment_like")).toEqual([{ momentId: 7, liked: true }, { momentId: 7, liked: false }]);
    expect(screen.queryByTestId("moment-likes")).toBeNull();
  });

  it("takes the heart back when the like cannot be stored", async () => {
    await mount([moment(7)]);
    ipc.answers.toggle_moment_like = fail("点赞状态未更新");
    fireEvent.click(screen.getByRole("button", { name: M.like }));
    await settle();
    expect(screen.getByRole("button", { name: M.like }).getAttribute("aria-pressed")).toBe("false");
  });

  it("presses while a like is on its way: the heart follows the last, which is stored, whatever the first write's answer", async () => {
    await mount([moment(7)]);
    const { held, answer } = holdEach();
    ipc.answers.toggle_moment_like = answer;
    const heart = () => screen.getByTestId("moment-card").querySelector("[aria-pressed]")!;
    fireEvent.click(heart());
    fireEvent.click(heart());
    fireEvent.click(heart());
    expect(heart().getAttribute("aria-pressed")).toBe("true");
    await act(async () => held[0].reject("点赞状态未更新"));
    await settle();
    // The refused first like does not empty the heart: the last press, a like, waits.
    expect(heart().getAttribute("aria-pressed")).toBe("true");
    await act(async () => held[1].resolve(null));
    await settle();
    expect(ipc.argsOf("toggle_moment_like")).toEqual([{ momentId: 7, liked: true }, { momentId: 7, liked: true }]);
    expect(heart().getAttribute("aria-pressed")).toBe("true");
  });
});

describe("comments", () => {
  const input = () => screen.getByPlaceholderText(M.placeholder) as HTMLInputElement;
  const sendButton = () => screen.getByRole("button", { name: M.send }) as HTMLButtonElement;

  it("sends the trimmed text on Enter, shows the stored comment and empties the field", async () => {
    await mount([moment(5)]);
    ipc.answers.add_moment_comment = (a) => comment(9, a.momentId, "user", "你", a.text);
    expect(input().maxLength).toBe(200);
    fireEvent.change(input(), { target: { value: "   " } });
    expect(sendButton().disabled).toBe(true);
    fireEvent.change(input(), { target: { value: "  今天也很好  " } });
    expect(sendButton().disabled).toBe(false);
    fireEvent.keyDown(input(), { key: "Enter", shiftKey: true });
    await settle();
    expect(ipc.argsOf("add_moment_comment")).toEqual([]);
    fireEvent.keyDown(input(), { key: "Enter" });
    await settle();
    expect(ipc.argsOf("add_moment_comment")).toEqual([{ momentId: 5, text: "今天也很好" }]);
    expect(screen.getByTestId("moment-comments").textContent).toBe("你：今天也很好");
    expect(input().value).toBe("");
  });

  it.each([
    ["Enter in the field", () => fireEvent.keyDown(input(), { key: "Enter" })],
    ["its send button", () => {
      sendButton().focus();
      fireEvent.click(sendButton());
    }],
  ])("a comment sent by %s leaves the focus in the emptied field for the next one", async (_, sendIt) => {
    await mount([moment(5)]);
    const stored = deferred<MomentCommentView>();
    ipc.answers.add_moment_comment = stored.answer;
    input().focus();
    fireEvent.change(input(), { target: { value: "好看" } });
    await act(async () => sendIt());
    expect(sendButton().disabled).toBe(true);
    expect(document.activeElement).toBe(input());
    await act(async () => stored.resolve(comment(9, 5, "user", "你", "好看")));
    await settle();
    expect(input().value).toBe("");
    expect(document.activeElement).toBe(input());
  });

  it("keeps a refused comment whole, listed under the box with why; its 放回 takes it into the box", async () => {
    await mount([moment(5)]);
    ipc.answers.add_moment_comment = fail("这条动态不存在或不属于当前 OC");
    fireEvent.change(input(), { target: { value: "还在吗" } });
    fireEvent.click(sendButton());
    await settle();
    const waiting = () => screen.queryAllByTestId("given-back-item").map((c) => c.textContent);
    expect([input().value, waiting(), screen.getByRole("alert").textContent]).toEqual(["", ["还在吗"], T.common.sendFailed + "这条动态不存在或不属于当前 OC"]);
    expect(screen.queryByTestId("moment-comments")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: T.common.putBack + T.common.colon + "还在吗" }));
    await settle();
    expect([input().value, document.activeElement, waiting()]).toEqual(["还在吗", input(), []]);
  });

  it("reads the comments of the moment named by moment-comments-updated again", async () => {
    await mount([moment(5), moment(6, { comments: [comment(1, 6, "user", "你", "嗨")] })]);
    ipc.answers.list_moment_comments = [comment(1, 6, "user", "你", "嗨"), comment(2, 6, "oc", "小满", "嗨呀")];
    act(() => ipc.emit("moment-comments-updated", { moment_id: 6 }));
    await settle();
    expect(ipc.argsOf("list_moment_comments")).toEqual([{ momentId: 6 }]);
    expect(within(cards()[1]).getByTestId("moment-comments").textContent).toBe("你：嗨小满：嗨呀");
    expect(within(cards()[0]).queryByTestId("moment-comments")).toBeNull();
    act(() => ipc.emit("moment-comments-updated", { moment_id: 99 }));
    await settle();
    expect(ipc.argsOf("list_moment_comments")).toHaveLength(1);
  });

  it("a comment typed and pressed while one is being sent is sent on its own once that one is stored", async () => {
    await mount([moment(5)]);
    const stored = holdEach();
    ipc.answers.add_moment_comment = stored.answer;
    fireEvent.change(input(), { target: { value: "好看" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    fireEvent.change(input(), { target: { value: "真好看" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await settle();
    expect(ipc.argsOf("add_moment_comment")).toEqual([{ momentId: 5, text: "好看" }]);
    await act(async () => stored.held[0].resolve(comment(9, 5, "user", "你", "好看")));
    await settle();
    // Each press took its text out of the box.
    expect(input().value).toBe("");
    expect(ipc.argsOf("add_moment_comment")).toEqual([{ momentId: 5, text: "好看" }, { momentId: 5, text: "真好看" }]);
    await act(async () => stored.held[1].resolve(comment(10, 5, "user", "你", "真好看")));
    await settle();
    expect([input().value, screen.getByTestId("moment-comments").textContent]).toEqual(["", "你：好看你：真好看"]);
  });

  it("a read of the comments asked before a comment was stored does not take it off; asked again, it shows the replies too", async () => {
    await mount([moment(6)]);
    const reads = holdEach();
    ipc.answers.list_moment_comments = reads.answer;
    ipc.answers.add_moment_comment = (a) => comment(9, a.momentId, "user", "你", a.text);
    act(() => ipc.emit("moment-comments-updated", { moment_id: 6 }));
    await settle();
    fireEvent.change(input(), { target: { value: "好看" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await settle();
    const shown = () => screen.getByTestId("moment-comments").textContent;
    expect(shown()).toBe("你：好看");
    await act(async () => reads.held[0].resolve([comment(2, 6, "oc", "小满", "谢谢")]));
    await settle();
    expect(shown()).toBe("你：好看");
    expect(reads.held).toHaveLength(2);
    await act(async () => reads.held[1].resolve([comment(2, 6, "oc", "小满", "谢谢"), comment(9, 6, "user", "你", "好看")]));
    await settle();
    expect(shown()).toBe("小满：谢谢你：好看");
  });

  it("a comment a read of the comments brought before its own answer came is listed once", async () => {
    await mount([moment(6)]);
    const stored = holdEach();
    ipc.answers.add_moment_comment = stored.answer;
    fireEvent.change(input(), { target: { value: "好看" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await settle();
    // Stored and announced by the program; its read answers before the comment's own answer.
    ipc.answers.list_moment_comments = [comment(9, 6, "user", "你", "好看")];
    act(() => ipc.emit("moment-comments-updated", { moment_id: 6 }));
    await settle();
    await act(async () => stored.held[0].resolve(comment(9, 6, "user", "你", "好看")));
    await settle();
    expect(screen.getByTestId("moment-comments").textContent).toBe("你：好看");
  });

  it("keeps a half-written comment with its moment while the journal is away, until it is sent", async () => {
    await mount([moment(5), moment(6)]);
    const field = (i: number) => within(cards()[i]).getByPlaceholderText(M.placeholder) as HTMLInputElement;
    fireEvent.change(field(1), { target: { value: "在哪里呀" } });
    // Another tab takes the journal away; coming back mounts it anew.
    cleanup();
    await mount([moment(5), moment(6)]);
    expect([field(0).value, field(1).value]).toEqual(["", "在哪里呀"]);

    ipc.answers.add_moment_comment = (a) => comment(9, a.momentId, "user", "你", a.text);
    fireEvent.keyDown(field(1), { key: "Enter" });
    await settle();
    expect(ipc.argsOf("add_moment_comment")).toEqual([{ momentId: 6, text: "在哪里呀" }]);
    cleanup();
    await mount([moment(5), moment(6, { comments: [comment(9, 6, "user", "你", "在哪里呀")] })]);
    expect(field(1).value).toBe("");
  });
});
