// @vitest-environment jsdom
// 前文导入 when its answers fail or come late: a text that could not be read
// says why and stays, to be read again; rows that could not be added say so and
// stay; and while they are added the rows take no input, which would close with
// the panel. So does 导入 JSON's path while its file is imported.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import { click, settle, type, usable } from "../../../test/userInput";
import { T } from "../../texts";
import { ImportDialog } from "./ImportDialog";
import ImportPanel from "./ImportPanel";
import texts from "./texts.gen.json";

const parsed = JSON.stringify({ roles: ["甲", "乙"], relations: [{ src: "甲", dst: "乙", label: "师徒", summary: "" }] });
let ipc: FakeIpc;
let closed: string[];
beforeEach(() => {
  closed = [];
  ipc = installFakeIpc({ parse_relations_text: parsed, apply_relations_import: { new_light_nodes: 2, new_edges: 1 } });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

const paste = () => screen.getByPlaceholderText(texts.pastePlaceholder) as HTMLTextAreaElement;
const alert = () => screen.queryByRole("alert")?.textContent ?? null;
const labels = () => screen.queryAllByPlaceholderText(texts.labelShort) as HTMLInputElement[];
const button = (name: string) => screen.getByRole("button", { name });

async function extracted() {
  render(<ImportPanel worldId="w1" initialText="甲和乙是师徒。" onClose={() => closed.push("closed")} onImported={() => closed.push("imported")} />);
  await settle();
  await click(button(texts.extract));
}

describe("抽取关系 that failed", () => {
  it.each([
    ["refused", fail("AI 额度用完")],
    ["answered with no relation list", "这不是 JSON"],
  ])("%s: says the read failed, keeps the text usable, and 重试 reads it again", async (_case, answer) => {
    ipc.answers.parse_relations_text = answer;
    await extracted();
    expect([alert()?.startsWith(T.common.readFailed), paste().value, usable(paste()), screen.queryAllByTestId("relation-row").length]).toEqual([true, "甲和乙是师徒。", true, 0]);
    ipc.answers.parse_relations_text = parsed;
    await click(button(T.common.retry));
    expect([alert(), labels().map((l) => l.value), ipc.argsOf("parse_relations_text").length]).toEqual([null, ["师徒"], 2]);
  });
});

describe("上图", () => {
  it("refused, says why and keeps the rows as edited", async () => {
    ipc.answers.apply_relations_import = fail("数据库错误");
    await extracted();
    await type(labels()[0], "师生");
    await click(button(texts.applyAria));
    expect([alert(), labels().map((l) => l.value), closed]).toEqual([texts.applyFailed + "数据库错误", ["师生"], []]);
  });

  it("while the rows are added, they take no input; added, the panel closes", async () => {
    const answer = deferred();
    ipc.answers.apply_relations_import = answer.answer;
    await extracted();
    await click(button(texts.applyAria));
    expect(usable(labels()[0])).toBe(false);
    await click(button(texts.applyAria));
    expect(ipc.argsOf("apply_relations_import")).toHaveLength(1);
    await act(async () => answer.resolve({ new_light_nodes: 2, new_edges: 1 }));
    await settle();
    expect(closed).toEqual(["imported", "closed"]);
  });
});

describe("导入 JSON", () => {
  it("while the file is imported, its path takes no input; refused, it takes input again", async () => {
    const answer = deferred();
    ipc.answers.import_relgraph = answer.answer;
    render(<ImportDialog worldId="w1" path="/d/g.mirelorel.json" onPath={() => {}} onImported={() => {}} onClose={() => {}} />);
    await settle();
    const path = screen.getByPlaceholderText(texts.pathPlaceholder) as HTMLInputElement;
    await click(button(texts.confirmImport));
    expect(usable(path)).toBe(false);
    await act(async () => answer.reject("文件不存在"));
    await settle();
    expect(usable(path)).toBe(true);
  });
});
