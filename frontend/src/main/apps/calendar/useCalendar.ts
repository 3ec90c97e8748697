import { useCallback, useState } from "react";
import { invoke } from "../../../shell";
import { useLastAsked } from "../../useLastAsked";
import type { CalendarEvent, CalendarMark } from "./calendarLogic";

interface Commands {
  tag: string;
  list: string;
  add: string;
  addRange: string;
  remove: string;
}

/** One side's events of a range, with add, range add and delete; both sides share the shape. */
function useEvents({ tag, list, add, addRange, remove }: Commands) {
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [loading, setLoading] = useState(false);
  // Quick clicks ask for several ranges at once and the answers can come back in
  // any order: only the range asked for last is shown.
  const asked = useLastAsked();

  const loadRange = useCallback(async (from: string, to: string): Promise<CalendarEvent[]> => {
    const mine = asked.ask();
    setLoading(true);
    try {
      const got = await invoke<CalendarEvent[]>(list, { from, to });
      if (asked.isLast(mine)) setEvents(got);
      return got;
    } catch (e) {
      console.error(`[${tag}] loadRange failed:`, e);
      return [];
    } finally {
      if (asked.isLast(mine)) setLoading(false);
    }
  }, []);

  const logged = async <R,>(what: string, run: () => Promise<R>): Promise<R> => {
    try {
      return await run();
    } catch (e) {
      console.error(`[${tag}] ${what} failed:`, e);
      throw e;
    }
  };

  const addEvent = (date: string, time: string | null, text: string) => logged("addEvent", () => invoke<number>(add, { date, time, text }));
  const addEventsRange = (startDate: string, endDate: string, time: string | null, text: string) =>
    logged("addEventsRange", () => invoke<number[]>(addRange, { startDate, endDate, time, text }));
  const deleteEvent = (id: number) =>
    logged("deleteEvent", async () => {
      await invoke(remove, { id });
      setEvents((list) => list.filter((e) => e.id !== id));
    });

  return { events, loading, loadRange, addEvent, addEventsRange, deleteEvent };
}

export const useOcEvents = () =>
  useEvents({ tag: "useOcEvents", list: "list_oc_events", add: "add_oc_event", addRange: "add_oc_events_range", remove: "delete_oc_event" });
export const useUserEvents = () =>
  useEvents({ tag: "useUserEvents", list: "list_user_events", add: "add_user_event", addRange: "add_user_events_range", remove: "delete_user_event" });

/** The marks of a range; failures are not caught here. */
export function useCalendarMarks() {
  const [marks, setMarks] = useState<CalendarMark[]>([]);
  const asked = useLastAsked();
  const loadMarks = useCallback(async (from: string, to: string) => {
    const mine = asked.ask();
    const got = await invoke<CalendarMark[]>("list_calendar_marks", { from, to });
    if (asked.isLast(mine)) setMarks(got);
    return got;
  }, []);
  return { marks, loadMarks };
}

export type EventsHook = ReturnType<typeof useOcEvents>;
