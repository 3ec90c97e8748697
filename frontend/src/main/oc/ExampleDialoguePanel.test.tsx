// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import "../../test/jsdom";
import { deferred, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { click, settle, type } from "../../test/userInput";
import { endDraft } from "../layers/drafts";
import { Layer, LayerStackProvider } from "../layers/Layer";
import { T } from "../texts";
import { examplesDraft } from "./draftKeys";
import { ExampleDialoguePanel } from "./ExampleDialoguePanel";

const OC = "oc-1";
const STORED = [{ user: "早", assistant: "早呀" }];
const GENERATED = [
  { user: "下班了？", assistant: "刚出地铁站。" },
  { user: "吃了吗", assistant: "还没，想吃麻辣烫。" },
];

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc({ get_oc_persona: { user_id: OC, example_dialogue: JSON.stringify(STORED) } });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  endDraft(examplesDraft(OC));
});

const texts = () => screen.getAllByTestId("example-turn").flatMap((turn) => [...turn.querySelectorAll("textarea")].map((t) => t.value));
const takesInput = () => [...screen.getAllByTestId("example-turn").flatMap((turn) => [...turn.querySelectorAll("textarea, button")]), screen.getByRole("button", { name: T.example.addTurn })].map((el) => !el.matches(":disabled"));

describe("example dialogue panel", () => {
  it("while turns are generated, the turns, 删除 and 添加 take no input; the generated turns replace them", async () => {
    const generated = deferred();
    ipc.answers.generate_oc_chat_profile = generated.answer;
    render(
      <LayerStackProvider>
        <Layer>
          <ExampleDialoguePanel />
        </Layer>
      </LayerStackProvider>,
    );
    await settle();
    expect(texts()).toEqual(["早", "早呀"]);
    await click(screen.getByText(T.setup.exampleTitle));
    await click(screen.getByRole("button", { name: T.example.confirm }));
    expect(screen.getByText(T.example.generating)).toBeTruthy();
    expect(takesInput()).toEqual([false, false, false, false]);

    generated.resolve({ example_dialogue: JSON.stringify(GENERATED), emotion_profile: "平静" });
    await settle();
    expect(texts()).toEqual(["下班了？", "刚出地铁站。", "吃了吗", "还没，想吃麻辣烫。"]);
    expect(takesInput().every(Boolean)).toBe(true);
    await type(screen.getAllByTestId("example-turn")[0].querySelector("textarea")!, "到家了？");
    expect(texts()[0]).toBe("到家了？");
  });
});
