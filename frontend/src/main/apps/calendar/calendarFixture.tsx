// What the calendar's tests share: the app mounted in the page's layer stack, so
// that its focus rules run, and its day card's add row and range form as the user
// finds them.
import { render, screen, within } from "@testing-library/react";
import "../../../test/jsdom";
import { settle } from "../../../test/userInput";
import { Layer, LayerStackProvider } from "../../layers/Layer";
import { T } from "../../texts";
import CalendarApp from "../CalendarApp";

const C = T.calendar;

export async function mountCalendar() {
  render(
    <LayerStackProvider>
      <Layer onEscape={null}>
        <CalendarApp onClose={() => {}} />
      </Layer>
    </LayerStackProvider>,
  );
  await settle();
}

export const card = (side: "oc" | "user" = "user") => within(screen.getByTestId(`calendar-card-${side}`));
export const planText = (side: "oc" | "user" = "user") => card(side).getByPlaceholderText(C.addPlaceholder) as HTMLInputElement;
export const planTime = () => screen.getByTestId("calendar-card-user").querySelector<HTMLInputElement>('input[type="time"]')!;
// The toggle comes before the form's own button of the same name.
export const rangeToggle = () => card("user").getAllByRole("button", { name: C.rangeLabel })[0];
export const rangeForm = () => screen.queryByTestId("calendar-range-user");
export const rangeText = () => within(rangeForm()!).getByPlaceholderText(C.rangePlaceholder) as HTMLInputElement;
export const rangeDateFields = () => [...rangeForm()!.querySelectorAll<HTMLInputElement>('input[type="date"]')];
export const rangeTime = () => rangeForm()!.querySelector<HTMLInputElement>('input[type="time"]')!;
