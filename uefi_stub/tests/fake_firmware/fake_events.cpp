// Events, timers, Stall and the console's key input, on the fake clock.
#include <algorithm>
#include <sstream>

#include "fake_firmware.h"

namespace fake {
namespace {

constexpr uint32_t EVT_NOTIFY_WAIT = 0x00000100;
constexpr uint32_t EVT_NOTIFY_SIGNAL = 0x00000200;
// The clock counts units of 100 ns, so Stall(50) moves it on by 500.
constexpr uint64_t units_per_microsecond = 10;

std::string pointer_text(const void* p) {
  std::ostringstream text;
  text << p;
  return text.str();
}

}  // namespace

struct firmware::console_in_entry_points {
  static EFI_STATUS ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* key) {
    return current_firmware().read_key_stroke(key);
  }
};

// The key event is known by the address of key_event_ alone. No event_record stands behind it, so
// the functions below compare with that address before they cast an event.
void firmware::set_up_console_in() {
  console_in_.ReadKeyStroke = console_in_entry_points::ReadKeyStroke;
  console_in_.WaitForKey = &key_event_;
  system_table_.ConIn = &console_in_;
}

void firmware::press_key(EFI_INPUT_KEY key, uint64_t at) { keys_.push_back({at, key}); }

// Compares addresses and never reads through event, so it can be asked about a handle that is
// closed or was never an event.
bool firmware::known_event(EFI_EVENT event) const {
  if (event == &key_event_) return true;
  return std::any_of(events_.begin(), events_.end(), [&](const auto& e) { return e.get() == event; });
}

// The event must have passed known_event, because it is cast without a check. A key or deadline
// due exactly now counts as signalled.
bool firmware::signalled(EFI_EVENT event) const {
  if (event == &key_event_)
    return std::any_of(keys_.begin(), keys_.end(), [&](const pending_key& k) { return k.at <= clock_; });
  const auto* e = static_cast<const event_record*>(event);
  return e->armed && e->deadline <= clock_;
}

// The next moment after now at which the event becomes signalled, if any.
bool firmware::next_signal(EFI_EVENT event, uint64_t* at) const {
  bool found = false;
  if (event == &key_event_) {
    for (const pending_key& k : keys_) {
      // Skips keys already due and those no earlier than the best so far; *at is read only once
      // found is set. With the clock at 100 and keys at 50, 300 and 200, the result is 200.
      if (k.at <= clock_ || (found && k.at >= *at)) continue;
      *at = k.at;
      found = true;
    }
    return found;
  }
  const auto* e = static_cast<const event_record*>(event);
  if (e->armed && e->deadline > clock_) *at = e->deadline;
  return e->armed && e->deadline > clock_;
}

EFI_STATUS firmware::create_event(uint32_t type, EFI_TPL tpl, void* notify, void* context, EFI_EVENT* event) {
  EFI_STATUS status;
  if (begin({service::CreateEvent, {type, tpl, notify != nullptr, reinterpret_cast<uintptr_t>(context)}}, &status))
    return status;
  if (!event) return EFI_INVALID_PARAMETER;
  if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    problem("the fake does not model events with notification functions");
    return EFI_UNSUPPORTED;
  }
  // Each record has its own allocation, so its address, which is the caller's handle, stays the
  // same when the vector grows.
  events_.push_back(std::make_unique<event_record>(event_record{type}));
  *event = events_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS firmware::set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t time) {
  EFI_STATUS status;
  if (begin({service::SetTimer, {reinterpret_cast<uintptr_t>(event), type, time}}, &status)) return status;
  // The console's key event is known too, but it has no record to arm and must not reach the cast.
  if (!known_event(event) || event == &key_event_) {
    problem("SetTimer of " + pointer_text(event) + ", which is no timer event of the caller");
    return EFI_INVALID_PARAMETER;
  }
  auto* e = static_cast<event_record*>(event);
  if (!(e->type & EVT_TIMER)) return EFI_INVALID_PARAMETER;
  switch (type) {
    case TimerCancel:
      e->armed = false;
      return EFI_SUCCESS;
    case TimerRelative:
      e->armed = true;
      // Counted from now: at clock 1000 a time of 500 gives 1500. Time 0 is signalled at once, and
      // setting the timer again replaces the old deadline.
      e->deadline = clock_ + time;
      return EFI_SUCCESS;
    case TimerPeriodic:
      problem("the fake does not model periodic timers");
      return EFI_UNSUPPORTED;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

// Moves the clock on to the first signal; the lowest index among the events
// signalled at that moment wins. A relative timer is spent once waited out.
EFI_STATUS firmware::wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index) {
  EFI_STATUS status;
  call c{service::WaitForEvent, {count}};
  // The handles are logged before the arguments are checked, hence the guard against a null array.
  for (UINTN i = 0; events && i < count; ++i) c.arguments.push_back(reinterpret_cast<uintptr_t>(events[i]));
  if (begin(std::move(c), &status)) return status;
  if (count == 0 || !events || !index) return EFI_INVALID_PARAMETER;
  // All events are checked before the first wait, since signalled and next_signal cast them.
  for (UINTN i = 0; i < count; ++i) {
    if (!known_event(events[i])) {
      problem("WaitForEvent on " + pointer_text(events[i]) + ", which is no event");
      return EFI_INVALID_PARAMETER;
    }
  }
  // Takes at most two passes: either an event is signalled now, or the clock moves to the next
  // signal and the second pass finds it. With the clock at 100 and timers at 300 and 200, it moves
  // to 200 and gives index 1; the other timer stays armed.
  for (;;) {
    for (UINTN i = 0; i < count; ++i) {
      if (!signalled(events[i])) continue;
      // The key event has nothing to disarm; it stays signalled until ReadKeyStroke has taken
      // every key that is due.
      if (events[i] != &key_event_) static_cast<event_record*>(events[i])->armed = false;
      *index = i;
      return EFI_SUCCESS;
    }
    bool found = false;
    uint64_t next = 0;
    for (UINTN i = 0; i < count; ++i) {
      uint64_t at;
      // The variable at is set only when next_signal returns true, so that test has to come first.
      if (!next_signal(events[i], &at) || (found && at >= next)) continue;
      next = at;
      found = true;
    }
    if (!found) {
      problem("WaitForEvent on events of which none is ever signalled: it would wait for ever");
      return EFI_UNSUPPORTED;
    }
    clock_ = next;
  }
}

EFI_STATUS firmware::close_event(EFI_EVENT event) {
  EFI_STATUS status;
  if (begin({service::CloseEvent, {reinterpret_cast<uintptr_t>(event)}}, &status)) return status;
  // The search covers only events from CreateEvent, so the console's key event is refused as well.
  const auto e = std::find_if(events_.begin(), events_.end(), [&](const auto& r) { return r.get() == event; });
  if (e == events_.end()) {
    problem("CloseEvent of " + pointer_text(event) +
            (event == &key_event_ ? ", the console's WaitForKey event" : ", which is no open event"));
    return EFI_INVALID_PARAMETER;
  }
  // Destroys the record; from here on known_event no longer finds the handle.
  events_.erase(e);
  return EFI_SUCCESS;
}

EFI_STATUS firmware::stall(UINTN microseconds) {
  EFI_STATUS status;
  if (begin({service::Stall, {microseconds}}, &status)) return status;
  clock_ += microseconds * units_per_microsecond;
  return EFI_SUCCESS;
}

EFI_STATUS firmware::read_key_stroke(EFI_INPUT_KEY* key) {
  EFI_STATUS status;
  if (begin({service::ReadKeyStroke, {}}, &status)) return status;
  if (!key) return EFI_INVALID_PARAMETER;
  // Keys may be queued in any order of time. The earliest comes first, and of keys with the same
  // time the one pressed first.
  const auto first = std::min_element(keys_.begin(), keys_.end(),
                                      [](const pending_key& a, const pending_key& b) { return a.at < b.at; });
  if (first == keys_.end() || first->at > clock_) return EFI_NOT_READY;
  *key = first->key;
  keys_.erase(first);
  return EFI_SUCCESS;
}

}  // namespace fake
