// The two legal documents. The terms come from the product's text tables; the
// privacy paragraphs are written here.
import { T } from "../texts";

/** Where users write to the operator (to be replaced before release). */
export const OPERATOR_CONTACT = "privacy@example.org";

const place = (section: string) => `${T.settings.title} → ${section}`;

export const PRIVACY_MARKS = ["①", "②", "③", "④", "⑤", "⑥", "⑦", "⑧"];

export const PRIVACY_PARAGRAPHS = [
  `聊天记录、角色、记忆和设置都保存在你电脑上的本地数据库里，数据库本身不加密，建议开启系统的磁盘加密。记忆检索可选用云端向量：开启时记忆文本会发送到服务端生成向量，服务端不保存原文；可在「${T.legal.memoryPanel}」里关闭。卸载应用不会删除数据目录。`,
  "云端只保存账号运转所需的数据：邮箱、无法还原的密码校验值、每日用量计数、你选择填写的生日（仅月和日），以及登录安全记录。",
  "服务端不保存对话内容。对话经加密通道转发给 AI 模型服务方用于生成回复，不会被用来训练任何模型。",
  "为保障安全与运行，服务端可能记录请求时间、路径、状态码、IP 地址、User-Agent、请求编号和错误信息，这些记录不含对话正文。",
  "注销账号后账号数据随即删除，用量计数只保留为匿名统计；法律要求留存的日志在期满后删除；邮箱验证码 10 分钟后失效；反馈里留下的联系方式只用于回复你。",
  "开启后，应用崩溃时会上报应用版本、系统版本、调用栈和必要的设备信息，绝不包含聊天或角色内容。",
  `你可以在「${place(T.settings.other)}」导出或导入备份，在聊天设置里清空聊天记录，在「${place(T.settings.account)}」注销账号，在「${place(T.settings.privacy)}」开关崩溃上报。`,
  "本产品仅面向年满 18 周岁的用户，不向未满 14 周岁的人提供服务，也不会有意收集未成年人的个人信息。",
];
