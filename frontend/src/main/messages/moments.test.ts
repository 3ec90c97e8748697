import { describe, expect, it } from "vitest";
import { T } from "../texts";
import { authorStamp, cardDelay, cardTilt, dateTicket, likeNames } from "./moments";

const M = T.moments;

describe("likeNames", () => {
  it.each([
    { json: '["你","小满"]', liked: true, names: ["你", "小满"] },
    { json: '["小满","你"]', liked: true, names: ["你", "小满"] },
    { json: '["小满","阿杰"]', liked: true, names: ["你", "小满", "阿杰"] },
    { json: '["小满","阿杰"]', liked: false, names: ["小满", "阿杰"] },
    { json: '["小满","",3,null,"阿杰"]', liked: false, names: ["小满", "阿杰"] },
    { json: "[]", liked: true, names: ["你"] },
    { json: "not json", liked: false, names: [] },
    { json: '{"a":"小满"}', liked: true, names: ["你"] },
  ])("$json, liked $liked → $names", ({ json, liked, names }) => {
    expect(likeNames(json, liked, M.you)).toEqual(names);
  });

  it("joins into the ticket's line with the user first, once", () => {
    expect(likeNames('["你","小满"]', true, M.you).join(M.nameSeparator)).toBe("你、小满");
  });
});

describe("card layout", () => {
  it("tilts even ids one way and odd ids the other", () => {
    expect([2, 4, 1, 3].map(cardTilt)).toEqual([0.5, 0.5, -0.4, -0.4]);
  });

  it("delays cards by 0.05 s per index up to the seventh", () => {
    expect([0, 1, 6, 7, 40].map(cardDelay)).toEqual([0, 0.05, 0.05 * 6, 0.05 * 6, 0.05 * 6]);
  });

  it("stamps the author's first two characters, else the author's kind", () => {
    expect(authorStamp({ author_type: "oc", author_name: "  小满同学 " }, M.oc, M.npc)).toBe("小满");
    expect(authorStamp({ author_type: "oc", author_name: "" }, M.oc, M.npc)).toBe("OC");
    expect(authorStamp({ author_type: "friend", author_name: " " }, M.oc, M.npc)).toBe("NPC");
  });
});

describe("dateTicket", () => {
  it("gives the local month and day without leading zeros", () => {
    expect(dateTicket(new Date(2026, 0, 5, 23, 59), M.month, M.day)).toBe("1月5日");
    expect(dateTicket(new Date(2026, 11, 31, 0, 1), M.month, M.day)).toBe("12月31日");
  });
});
