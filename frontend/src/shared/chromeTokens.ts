// Dark palette of the desktop-form apps and of the title bar's desktop look.
export const chrome = {
  bg: "#1e1e1e",
  surface: "#252525",
  hover: "#2a2a2a",
  line: "#3f3f3f",
  text: "#b3b3b3",
  textStrong: "#dadada",
  accent: "hsl(258,88%,66%)",
  accentSoft: "hsla(258,88%,66%,0.18)",
  accentLine: "hsla(258,88%,66%,0.55)",
  glass: "rgba(30,30,30,0.92)",
} as const;

export const sansStack = "-apple-system, BlinkMacSystemFont, 'SF Pro Text', 'Helvetica Neue', 'Noto Sans CJK SC', sans-serif";
export const serifStack = 'Georgia, "Times New Roman", "Source Han Serif SC", "Noto Serif SC", "Noto Serif CJK SC", "SimSun", serif';

export const glassPanel = {
  background: chrome.glass,
  backdropFilter: "blur(20px)",
  WebkitBackdropFilter: "blur(20px)",
  border: `1px solid ${chrome.line}`,
  borderRadius: 12,
  boxShadow: "0 12px 40px rgba(0,0,0,0.38)",
  fontFamily: sansStack,
  color: chrome.text,
} as const;
