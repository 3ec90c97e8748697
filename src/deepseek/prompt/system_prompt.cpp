/*
 * Assembles one long system prompt by passing a single string through a chain of helpers, each
 * appending its own section. Their call order in build_oc_system_prompt is the order of the text,
 * and a section without data mostly adds nothing. The crisis flag runs through several helpers: it
 * drops playful or distracting parts and swaps the closing reply format for the crisis text. Date
 * and hour come from the context, while event ages and the after-glow are measured from one clock
 * reading.
 */
#include "deepseek/prompt/system_prompt.h"

#include <cmath>

#include <fmt/core.h>

#include "base/json_record.h"
#include "base/text.h"
#include "base/time.h"
#include "deepseek/prompt/bond_blocks.h"
#include "deepseek/prompt/side_prompts.h"
#include "deepseek/prompt/time_phrases.h"
#include "deepseek/prompt/views.h"

namespace mirelo {

namespace {

// Both ends are inclusive hours. A part that crosses midnight needs two rows, because a row with
// first above last matches no hour.
struct DayPart {
  uint32_t first, last;
  std::string_view name;
};
struct MoodLine {
  std::string_view mood;
  std::string_view line;
};

#include "deepseek/prompt/system_prompt_texts.inc"

// The first matching row wins, and an hour outside the table gives an empty name.
std::string_view day_part(uint32_t hour) {
  for (const DayPart& p : kDayParts)
    if (hour >= p.first && hour <= p.last) return p.name;
  return "";
}

std::string_view mood_line(std::string_view mood) {
  for (const MoodLine& m : kMoodLines)
    if (m.mood == mood) return m.line;
  return kMoodLineDefault;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

void identity_and_world(std::string& out, const OcPersona& p, const OcPromptContext& c) {
  out += fmt::format(kIdentity, p.oc_name, p.core_personality);
  if (!p.background_story.empty()) out += fmt::format(kBackground, p.background_story);
  if (!p.speaking_style.empty()) out += fmt::format(kSpeakingStyle, p.speaking_style);
  if (!p.world_description.empty()) out += fmt::format(kWorld, p.world_description);
  // Of these persona and world texts only the shared setting is capped, at 500 characters, with no
  // mark where it was cut.
  if (!c.shared_setting.empty()) out += fmt::format(kSharedSetting, cut_chars(c.shared_setting, 500));
  if (!p.oc_location.empty()) out += fmt::format(kResidence, p.oc_location);
  if (c.history_block) out += *c.history_block;
}

// Uses one of two sources. People from the context win and bring their relations along; only when
// there are none is the persona's own JSON list read. An empty, unreadable or "[]" list leaves the
// section out, heading included.
void people_around(std::string& out, const OcPersona& p, const OcPromptContext& c) {
  if (!c.people.empty()) {
    out += kPeopleHeading;
    for (size_t i = 0; i < c.people.size() && i < 5; ++i) {
      const NpcProfileView& n = c.people[i];
      std::string recent;
      // The ellipsis depends on the uncut length: an event of 25 characters shows 20 and the
      // ellipsis, one of 20 shows no ellipsis.
      if (!n.last_event.empty())
        recent = fmt::format(kPersonRecent, cut_chars(n.last_event, 20),
                             char_count(n.last_event) > 20 ? kEllipsis : std::string_view{});
      out += fmt::format(kPersonEntry, n.npc_name, n.role, n.personality, n.affinity, recent);
    }
    out += '\n';
    if (!c.npc_relations.empty()) {
      out += kRelationsHeading;
      for (const NpcNpcRelView& r : c.npc_relations)
        out += fmt::format(kRelationItem, r.npc_a_name, r.npc_b_name, r.relation);
    }
    return;
  }
  if (p.npc_relationships.empty() || p.npc_relationships == "[]") return;
  auto list = read_json<std::vector<SeedNpc>>(p.npc_relationships);
  if (!list || list->empty()) return;
  out += kPeopleHeading;
  for (const SeedNpc& r : *list) {
    if (r.shared_experience && !r.shared_experience->empty()) {
      out += fmt::format(kPersonaPersonWithShared, r.name, r.relationship, r.personality, *r.shared_experience);
    } else {
      out += fmt::format(kPersonaPerson, r.name, r.relationship, r.personality);
    }
  }
  out += '\n';
}

void life_right_now(std::string& out, const OcPromptContext& c, TimePoint now_utc) {
  if (!c.open_events.empty()) {
    out += kOpenEventsHeading;
    for (const OpenLifeEvent& e : c.open_events) {
      // The age is empty when the stored time cannot be read; the event is then shown without one
      // rather than dropped.
      std::string age = relative_time_phrase(e.created_at, now_utc);
      out += age.empty() ? fmt::format(kEventPlain, e.event_text) : fmt::format(kEventWithAge, age, e.event_text);
    }
  }
  if (!c.hidden_events.empty()) {
    // Only the first entry is used, which is the newest as the list is ordered.
    const OpenLifeEvent& e = c.hidden_events.front();
    std::string age = relative_time_phrase(e.created_at, now_utc);
    out += fmt::format(kHiddenEvent, age.empty() ? e.event_text : fmt::format(kHiddenEventPart, age, e.event_text));
  }
  if (c.schedule_slot) {
    const ScheduleSlot& s = *c.schedule_slot;
    std::string when = s.end_time ? fmt::format(kSlotTimeSpan, s.start, *s.end_time) : s.start;
    out += fmt::format(kSlotLine, when, s.location, s.activity);
    // The night wraps past midnight, hence the "or": hours 23 and 0 to 5 count, 6 no longer does.
    if ((c.hour == 23 || c.hour <= 5) && contains(s.activity, kSleepWord)) out += kNightWoken;
    for (std::string_view busy : kBusyWords) {
      if (contains(s.activity, busy)) {
        out += kBusyLine;
        // One busy line is enough, even if the activity contains several of the words.
        break;
      }
    }
  }
  if (!c.daily_routine.empty()) out += fmt::format(kRoutine, c.daily_routine);
  // Zero-padded text such as 2025-03-07, the form in which both calendar blocks receive the day.
  std::string today = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(c.today.year()),
                                  static_cast<unsigned>(c.today.month()), static_cast<unsigned>(c.today.day()));
  if (auto line = build_user_schedule_block(c.user_calendar, today)) out += *line;
  if (auto line = build_oc_schedule_block(c.oc_calendar, today)) out += *line;
  if (c.relgraph_block) out += *c.relgraph_block;
  if (c.location_block) out += *c.location_block;
}

// Needs a valid c.today: the default-constructed value is no real date and has no meaningful
// weekday.
void time_of_turn(std::string& out, const OcPromptContext& c) {
  unsigned weekday = std::chrono::weekday(std::chrono::sys_days(c.today)).iso_encoding();  // Monday 1
  // iso_encoding runs from 1 for Monday to 7 for Sunday, so the table index is one lower.
  out += fmt::format(kDateLine, static_cast<unsigned>(c.today.month()), static_cast<unsigned>(c.today.day()),
                     kWeekdays[weekday - 1], day_part(c.hour), c.hour);
  if (auto hints = date_hint_lines(c.today, c.birthday_md)) out += *hints;
  if (c.minutes_since_reply >= 30) {
    int64_t m = c.minutes_since_reply;
    // 45 stays in minutes, while 95 becomes 1 hour and 35 minutes.
    std::string span = m < 60 ? fmt::format(kSpanMinutes, m) : fmt::format(kSpanHours, m / 60, m % 60);
    out += fmt::format(kSinceReply, span);
  }
  if (!c.crisis && c.session_minutes >= 90) out += fmt::format(kLongChat, c.session_minutes);
  if (!c.crisis && c.rest_reminder_due) out += kRestReminder;
  if (!c.crisis && c.quiet_reply_pending) out += kQuietReply;
}

// True for the first five minutes after last_return_at, if the mood scores are still far from
// their baselines. A missing or unreadable time gives false.
bool after_glow(const OcPromptContext& c, TimePoint now_utc) {
  if (c.last_return_at.empty()) return false;
  float dv = c.v_score - kBaselineV, da = c.a_score - kBaselineA, dt = c.t_score - kBaselineT;
  // Straight-line distance over the three scores, scaled by 100 times the square root of 3.
  // Offsets of 40, 30 and 20 give 53.85 / 173.2 = 0.31, which passes; 30, 30 and 20 give 0.27,
  // which does not.
  float distance = std::sqrt(dv * dv + da * da + dt * dt) / 173.20508f;
  // Written as a negated "greater than" so that a NaN score also ends here.
  if (!(distance > 0.3f)) return false;
  auto returned = parse_utc(c.last_return_at, kDateTimeFmt);
  if (!returned) return false;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now_utc - *returned).count();
  // 299 seconds still count and 300 do not; a negative value means the return time lies ahead of
  // the clock.
  return seconds >= 0 && seconds < 300;
}

// In a crisis the label, the mixed moods and the after-glow remain, while the mood line and the
// bodily status are left out.
void mood_and_state(std::string& out, const OcPromptContext& c, TimePoint now_utc) {
  std::string_view label = mood_label(c.mood);
  out += fmt::format(kMoodLabelLine, label);
  if (!c.crisis) {
    out += mood_line(c.mood);
    out += '\n';
  }
  if (c.mixed_moods.size() > 1) {
    std::vector<std::string> picked = pick_mixed_moods(c.mixed_moods);
    if (!picked.empty()) {
      std::string joined;
      for (size_t i = 0; i < picked.size(); ++i) {
        if (i > 0) joined += kLabelJoin;
        joined += picked[i];
      }
      out += fmt::format(kMixedMoods, label, joined);
    }
  }
  if (after_glow(c, now_utc)) out += kAfterGlow;
  if (!c.crisis) {
    std::string parts;
    if (!c.status_physical.empty()) parts += fmt::format(kStatusPhysical, c.status_physical);
    if (!c.status_needs.empty()) {
      // The join is needed only when a physical status came first, so needs alone start the line
      // cleanly.
      if (!parts.empty()) parts += kStatusJoin;
      parts += fmt::format(kStatusNeeds, c.status_needs);
    }
    if (!parts.empty()) out += fmt::format(kStatusLine, parts);
  }
}

void fixed_rules(std::string& out, const OcPersona& p, const OcPromptContext& c) {
  out += kRuleKnowledge;
  out += kRuleMemory;
  out += kRuleStance;
  out += fmt::format(kUserActivity, c.user_activity);
  out += fmt::format(kRuleIdentity, p.oc_name);
  out += kRuleBoundary;
  out += fmt::format(kRuleNoOverstep, p.oc_name);
  if (c.jailbreak_suspected) out += fmt::format(kJailbreakNotice, p.oc_name);
  out += kRulePriority;
}

}  // namespace

std::vector<std::string> pick_mixed_moods(const std::vector<MixedMood>& moods) {
  std::vector<std::string> out;
  // Starts at 1 because entry 0 is the dominant mood, which the label already names. Weights 0.6,
  // 0.3 and 0.05 yield only the second label; an empty list yields nothing.
  for (size_t i = 1; i < moods.size(); ++i)
    if (moods[i].weight > 0.1f) out.push_back(moods[i].label);
  return out;
}

std::string build_oc_system_prompt(const OcPersona& p, const OcPromptContext& c) {
  // Read once and handed down, so all ages in one prompt count from the same instant.
  TimePoint now_utc = now();
  std::string out;
  identity_and_world(out, p, c);
  people_around(out, p, c);
  life_right_now(out, c, now_utc);
  time_of_turn(out, c);
  mood_and_state(out, c, now_utc);
  fixed_rules(out, p, c);

  build_user_profile_block(out, p);
  build_days_known_line(out, c.first_met_at);
  build_relationship_state_block(out, p.relationship_state);
  if (!c.crisis) {
    build_onboarding_question_block(out, c.onboarding_stage);
    build_example_dialogue_block(out, p.example_dialogue);
  }
  if (c.custom_prompt) {
    // A custom prompt of nothing but whitespace counts as absent. It is kept in a crisis too.
    std::string_view custom = trim_ws(*c.custom_prompt);
    if (!custom.empty()) out += fmt::format(kCustomPrompt, custom);
  }

  // Comes last, so the crisis text or the reply format closes the prompt after any custom text.
  if (c.crisis) {
    out += fmt::format(kCrisis, p.oc_name);
  } else {
    out += kOutputFormat;
    out += c.images_allowed ? kPhotosAllowed : kPhotosNot;
  }
  return out;
}

}  // namespace mirelo
