import * as RadixSwitch from "@radix-ui/react-switch";

interface Props {
  checked: boolean;
  onCheckedChange: (on: boolean) => void;
  disabled?: boolean;
  "aria-label"?: string;
  "data-testid"?: string;
}

export function Switch({ checked, onCheckedChange, disabled, ...rest }: Props) {
  return (
    <RadixSwitch.Root
      checked={checked}
      onCheckedChange={onCheckedChange}
      disabled={disabled}
      aria-label={rest["aria-label"]}
      data-testid={rest["data-testid"]}
      style={{
        width: 40,
        height: 22,
        borderRadius: 11,
        border: "none",
        padding: 2,
        position: "relative",
        background: checked ? "var(--j-tertiary-fixed-dim)" : "var(--j-outline-variant)",
        transition: "background .2s",
        cursor: disabled ? "default" : "pointer",
        opacity: disabled ? 0.5 : 1,
        flexShrink: 0,
      }}
    >
      <RadixSwitch.Thumb
        style={{
          display: "block",
          width: 18,
          height: 18,
          borderRadius: "50%",
          background: "#fff",
          boxShadow: "0 1px 3px rgba(0,0,0,0.2)",
          transform: checked ? "translateX(18px)" : "translateX(0)",
          transition: "transform .2s var(--j-ease)",
        }}
      />
    </RadixSwitch.Root>
  );
}
