// The demo's own sample content: personas, chat lines, canned replies, moments,
// memories and group lines. Any content of the same shape would do.

export const PERSONAS = {
  first: {
    core_personality: "温柔细心，说话慢悠悠的，偶尔有点小迷糊，喜欢泡茶和看云。",
    background_story: "在山脚的小茶馆长大，白天帮忙看店，晚上在院子里写字。",
    speaking_style: "语气轻柔，句尾常带“呀”“呢”，不爱用长句。",
    shared_setting: "山海之间有一座云上小城，城里的人靠书信和茶会往来。",
    world_description: "云上小城，四季分明，城外是连绵的青山与海。",
    oc_location: "云上小城 · 听雨茶馆",
  },
  second: {
    core_personality: "直率开朗，行动派，嘴上不饶人，心里很会照顾人。",
    background_story: "在城市里做插画师，养了一只叫团子的猫。",
    speaking_style: "说话干脆，喜欢用感叹号。",
    shared_setting: "",
    world_description: "现代都市，下班后的便利店和地铁站是常见的见面地点。",
    oc_location: "城东的小公寓",
  },
};

/** [minutes ago, role, text] of the first OC's chat, oldest first. */
export const FIRST_CHAT: [number, "user" | "assistant", string][] = [
  [660, "assistant", "早呀，今天院子里的桂花开了。"],
  [655, "user", "早，好香的样子"],
  [654, "assistant", "给你留了一小包，晒干了泡茶喝。"],
  [600, "user", "我去上班啦"],
  [599, "assistant", "路上小心，记得吃早饭呢。"],
  [480, "assistant", "中午了，有没有好好吃饭？"],
  [470, "user", "吃了一碗面"],
  [469, "assistant", "那就好，下午别太辛苦。"],
  [400, "user", "开会开得头好晕"],
  [399, "assistant", "喝口水，闭眼歇一分钟。"],
  [300, "assistant", "下雨了，你带伞了吗？"],
  [290, "user", "没带……"],
  [289, "assistant", "那等雨小一点再走，别淋着。"],
  [200, "user", "雨停了"],
  [199, "assistant", "太好了，天边还有一点晚霞。"],
  [120, "user", "到家了"],
  [119, "assistant", "辛苦啦，今天也做得很好。"],
  [60, "user", "在看什么书？"],
  [59, "assistant", "一本讲星星名字的旧书，等你有空念给你听。"],
  [30, "assistant", "我先去收拾茶具，一会儿回来找你。"],
];

export const SECOND_CHAT: [number, "user" | "assistant", string][] = [
  [300, "assistant", "团子又把我的画稿踩了！"],
  [295, "user", "哈哈哈它是在帮你改稿"],
  [294, "assistant", "改得还挺有想法的！"],
];

/** Two variants per keyword group, used in turn; "|" splits a variant into bubbles. */
export const KEYWORD_REPLIES: Record<string, [string, string]> = {
  tired: ["辛苦啦，先坐下歇一会儿吧。|我给你倒杯热水。", "累了就别硬撑呀。|今晚早点休息，好吗？"],
  sleep: ["困了就去睡吧，我在这儿。|晚安，做个好梦。", "眼睛都快睁不开了吧？|乖，去睡觉。"],
  tea: ["正好新泡了一壶茉莉花茶。|给你也斟一杯。", "今天想喝乌龙还是白茶呀？|我都备着呢。"],
  love: ["我也想你呀。|一直都在想。", "嘿嘿，被你这么说有点害羞呢。|我也是。"],
};

export const PHOTO_LINE = "刚拍的，给你看看～";

export const DEFAULT_REPLIES = ["嗯嗯，我在听呢。", "然后呢？再多说一点嘛。|我想听。", "原来是这样呀。", "好呀，都听你的。"];

export const OFFLINE_TEXTS = ["你不在的时候，我把院子扫干净了。", "刚才看到一只很胖的麻雀，想拍给你看。"];

export const NPCS = [
  { role: "邻居", personality: "活泼爱笑，常来茶馆串门。", last_event: "送来了一篮橘子" },
  { role: "老友", personality: "安静寡言，擅长弹琴。", last_event: "在茶馆弹了一曲" },
  { role: "城主", personality: "威严但讲道理，很少露面。", last_event: "颁布了新的茶税" },
];
export const PENDING_NPC = "常在茶馆门口卖花的小姑娘";
export const NPC_RELATIONS = ["朋友：一起长大的玩伴", "上下级：城主很看重他"];

export const MOMENTS = [
  { text: "院子里的桂花开了，整条街都是香的。", photo: "/mock/photo-1.png", hours: 20 },
  { text: "下午的云像一条鱼。", photo: "/mock/photo-3.png", hours: 9 },
  { text: "今天泡了新茶，等一个人来喝。", photo: null, hours: 3 },
];

export const MEMORIES = [
  { content: "用户喜欢喝不加糖的乌龙茶", tags: "喜好", importance: 7 },
  { content: "用户工作日常常加班到很晚", tags: "日常", importance: 6 },
  { content: "用户怕下雨天没带伞", tags: "小事", importance: 4 },
];

export const OC_EVENT = "去集市买新茶";
export const USER_EVENTS = ["和朋友吃晚饭", "交季度报告"];

export const HISTORY = { title: "初遇", body: "那天下着小雨，你推门走进茶馆，问有没有热的桂花茶。", summary: "在雨天的茶馆里第一次见面。" };

export const GRAPH_EDGES = [
  { label: "师徒", summary: "北辰教她写字", reverse_label: "师父", reverse_summary: "" },
  { label: "好友", summary: "常一起去集市", reverse_label: "", reverse_summary: "" },
];

export const PINS = [
  { name: "听雨茶馆", note: "她住的地方", x: 16, y: 16, own: true },
  { name: "集市", note: "每逢初一十五热闹", x: 13, y: 18, own: false },
  { name: "灯塔", note: "岛的最北边", x: 16, y: 8, own: false },
];

export const GROUP_LINES = [
  "你们在聊什么呀？",
  "我也来凑个热闹！",
  "哈哈，这个我知道。",
  "说得对。",
  "那我们下次一起去吧。",
  "先记下来，回头再说。",
  "今天大家都好有精神。",
];

/** [minutes ago, speaker (0 user, 1 first OC, 2 second OC), text, backfill] */
export const GROUP_CHAT: [number, number, string, boolean][] = [
  [900, 1, "沐雨，你那边下雨了吗？", true],
  [898, 2, "下了！我被淋成落汤鸡！", true],
  [897, 1, "下次来茶馆躲雨呀。", true],
  [700, 2, "团子今天学会开抽屉了。", true],
  [699, 1, "好厉害的猫。", true],
  [200, 0, "你们俩又在聊什么", false],
  [199, 2, "在说团子的坏话！", false],
  [198, 1, "才没有，是在夸它。", false],
  [90, 0, "周末一起出去玩吧", false],
  [89, 1, "好呀，我带茶点。", false],
];

export const ACCOUNT_EMAIL = "demo@example.com";
export const ACCOUNT_MASKED = "d***@example.com";
export const DATA_DIR = "/home/demo/.local/share/com.mirelo.desktop";
export const DESKTOP_DIR = "/home/demo/Desktop";

export const EXAMPLE_DIALOGUE = (name: string) => [
  { user: "在吗？", assistant: `在呀，${name}一直都在。` },
  { user: "今天有点累", assistant: "那就先歇一会儿，我陪你说说话。" },
];
