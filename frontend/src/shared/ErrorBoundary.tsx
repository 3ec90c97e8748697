import { Component, type ErrorInfo, type ReactNode } from "react";
import { invoke } from "../shell";

interface Props {
  windowLabel?: string;
  title?: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    invoke("report_frontend_error", {
      errorKind: "frontend_exception",
      errorMessage: error?.message ?? String(error),
      stack: error?.stack ?? null,
      context: JSON.stringify({ window: this.props.windowLabel ?? "unknown", component_stack: info.componentStack ?? null }),
    }).catch(() => {});
  }

  render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div
        role="alert"
        style={{ position: "fixed", inset: 0, background: "#f2f2f7", display: "flex", alignItems: "center", justifyContent: "center", padding: 24 }}
      >
        <div style={{ background: "#fff", borderRadius: 16, padding: "28px 24px", maxWidth: 360, width: "100%", textAlign: "center", boxShadow: "0 4px 20px rgba(0,0,0,0.08)" }}>
          <div style={{ width: 48, height: 48, borderRadius: "50%", background: "#ff3b30", color: "#fff", fontSize: 28, fontWeight: 700, lineHeight: "48px", margin: "0 auto 14px" }}>!</div>
          <div style={{ fontSize: 17, fontWeight: 600, color: "#1c1c1e", marginBottom: 8 }}>{this.props.title ?? "应用遇到了一些问题"}</div>
          <div style={{ fontSize: 13, color: "#6c6c70", marginBottom: 20, wordBreak: "break-word" }}>{error.message || "未知错误"}</div>
          <button
            type="button"
            onClick={() => window.location.reload()}
            style={{ background: "#34c759", color: "#fff", border: "none", borderRadius: 10, padding: "10px 20px", fontSize: 15, fontWeight: 600, cursor: "pointer" }}
          >
            重新加载应用
          </button>
          <div style={{ fontSize: 12, color: "#8e8e93", marginTop: 16 }}>错误已自动上报。如果反复出现，请在「设置 → 反馈」联系我们。</div>
        </div>
      </div>
    );
  }
}
