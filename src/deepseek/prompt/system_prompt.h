// The OC system prompt: the one system message that opens every model request for
// an OC's reply (one-to-one chat, settled queue batches, group replies).  It says
// who the OC is, the world and people around it, what is happening in its life,
// the time, its mood, the fixed behaviour rules, what it knows of the user and the
// reply format.  Plain text assembly: no database, no network; it reads the clock
// only for the age of life events and the mood after-glow, and cannot fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/npc.h"
#include "db/oc_events.h"
#include "db/persona.h"
#include "deepseek/prompt/life_event.h"
#include "emotion_vat.h"
#include "schedule/daily_schedule.h"

namespace mirelo {

// The per-turn facts the prompt is built from; the caller fills every field.
struct OcPromptContext {
  std::optional<ScheduleSlot> schedule_slot;  // the slot of the daily schedule in force now
  std::optional<std::string> relgraph_block;  // ready-made blocks
  std::optional<std::string> location_block;
  std::optional<std::string> history_block;
  std::optional<std::string> first_met_at;  // UTC text
  std::string shared_setting;               // the world's shared setting
  std::string mood;                         // mood id
  std::vector<MixedMood> mixed_moods;       // dominant first
  std::string last_return_at;               // UTC text of the emotion row, may be empty
  std::string user_activity;
  std::string daily_routine;                   // the persona's schedule_description
  std::vector<CalendarEvent> user_calendar;    // today and tomorrow
  std::vector<CalendarEvent> oc_calendar;      // today and tomorrow
  std::string birthday_md;                     // the user's birthday "MM-DD"
  std::vector<NpcProfileView> people;          // most recent first
  std::vector<NpcNpcRelView> npc_relations;
  std::vector<OpenLifeEvent> open_events;      // visible, newest first
  std::vector<OpenLifeEvent> hidden_events;    // hidden, newest first
  std::string status_physical;
  std::string status_needs;
  std::optional<std::string> custom_prompt;
  std::optional<std::string> onboarding_stage;
  int64_t minutes_since_reply = 0;
  float v_score = kBaselineV;
  float a_score = kBaselineA;
  float t_score = kBaselineT;
  uint32_t hour = 0;  // local
  uint32_t session_minutes = 0;
  std::chrono::year_month_day today{};  // local
  bool images_allowed = false;
  bool jailbreak_suspected = false;
  bool rest_reminder_due = false;
  bool quiet_reply_pending = false;
  bool crisis = false;
};

std::string build_oc_system_prompt(const OcPersona& persona, const OcPromptContext& context);

// The labels of the entries after the dominant one whose weight is above 0.1.
std::vector<std::string> pick_mixed_moods(const std::vector<MixedMood>& moods);

}  // namespace mirelo
