import { useCallback } from "react";
import { invoke } from "../../../shell";
import { useStoredValue } from "../../hooks/useStoredValue";
import type { CalendarEvent, CalendarMark } from "./calendarLogic";

interface Commands {
  tag: string;
  list: string;
  add: string;
  addRange: string;
  remove: string;
}

/** The OC an add is for, named to the host: it stores her plans whether or not she is still the active OC. */
const forOc = (ocId: string | undefined) => (ocId === undefined ? {} : { ocId });

/**
 * One side's events of a range, with add, range add and delete; both sides share
 * the shape. A read that fails is logged and kept (`failed`), until the next read
 * answers: the range is not shown as empty.
 */
function useEvents({ tag, list, add, addRange, remove }: Commands) {
  // Quick clicks ask for several ranges at once and the answers can come back in
  // any order: only the range asked for last is shown.
  const events = useStoredValue<CalendarEvent[]>([]);

  const loadRange = useCallback(async (from: string, to: string): Promise<CalendarEvent[]> => {
    try {
      return await events.read(() => invoke<CalendarEvent[]>(list, { from, to }));
    } catch (e) {
      console.error(`[${tag}] loadRange failed:`, e);
      return [];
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

  const addEvent = (date: string, time: string | null, text: string, ocId?: string) =>
    logged("addEvent", () => invoke<number>(add, { date, time, text, ...forOc(ocId) }));
  const addEventsRange = (startDate: string, endDate: string, time: string | null, text: string, ocId?: string) =>
    logged("addEventsRange", () => invoke<number[]>(addRange, { startDate, endDate, time, text, ...forOc(ocId) }));
  const deleteEvent = (id: number) =>
    logged("deleteEvent", async () => {
      await invoke(remove, { id });
      events.store(events.shown().filter((e) => e.id !== id));
    });

  return { events: events.value, failed: events.failed, loadRange, addEvent, addEventsRange, deleteEvent };
}

export const useOcEvents = () =>
  useEvents({ tag: "useOcEvents", list: "list_oc_events", add: "add_oc_event", addRange: "add_oc_events_range", remove: "delete_oc_event" });
export const useUserEvents = () =>
  useEvents({ tag: "useUserEvents", list: "list_user_events", add: "add_user_event", addRange: "add_user_events_range", remove: "delete_user_event" });

/** The marks of a range; a read that fails is logged and kept (`failed`), as for the events. */
export function useCalendarMarks() {
  const marks = useStoredValue<CalendarMark[]>([]);
  const loadMarks = useCallback(async (from: string, to: string): Promise<CalendarMark[]> => {
    try {
      return await marks.read(() => invoke<CalendarMark[]>("list_calendar_marks", { from, to }));
    } catch (e) {
      console.error("[useCalendarMarks] loadMarks failed:", e);
      return [];
    }
  }, []);
  return { marks: marks.value, failed: marks.failed, loadMarks };
}

export type EventsHook = ReturnType<typeof useOcEvents>;
