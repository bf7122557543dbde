// The control channel's grammar: one command a line, answered by optional
// lines and a final "ok" or "error: <reason>".
#include "sim/simulator.h"
#include "sim/text_util.h"

namespace veltora::sim {

namespace {

// The text after the first `words` words of a line, blanks kept inside.
std::string RestAfter(std::string_view line, int words) {
  // Each round skips blanks and then one word, so i ends on the blank in front of the rest. For
  // example, "set 3 Port  a b" with words 3 leaves "  a b", which is trimmed to "a b" with the
  // inner blank kept.
  std::size_t i = 0;
  for (int w = 0; w < words; ++w) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  return Trim(line.substr(std::min(i, line.size())));
}

std::string Error(const std::string& reason) { return "error: " + reason + "\n"; }

}  // namespace

const char* ControlHelp() {
  return "help                              this list\n"
         "status [who]                      one line per module\n"
         "set <who> <key> <value>           change a setting (keys of the configuration file)\n"
         "fault <who> <target> <fault> [n]  target: a command such as PKVZ605 or PKVZ182,2,9, 'replies' or 'stream';\n"
         "                                  fault: none noreply late twice badsum lowersum noise talker split burst ack820 random [per mille]\n"
         "clear <who>                       remove every fault\n"
         "pullout <who> | plugin <who>      module silent (pulled out) / back with its start-up message\n"
         "unplug <who> | plug <who>         hang up the line (pseudo-terminal closed) / new one at the same link\n"
         "restart <who>                     power-cycle: start-up message, cold start\n"
         "send <who> <sentence>             send one sentence unasked, e.g. send 3 PKVZ001,820,3\n"
         "<who> is a COM number (3 or COM3) or 'all'\n";
}

// "all" always succeeds, even with no slots. Otherwise every slot whose Com matches is collected,
// and an empty result sets `error`.
std::vector<TSimulator::TSlot*> TSimulator::Select(const std::string& who, std::string& error) {
  std::vector<TSlot*> out;
  const std::string w = Lower(who);
  if (w == "all") {
    for (TSlot& s : FSlots) out.push_back(&s);
    return out;
  }
  long com = 0;
  // rfind at position 0 is a prefix test on the lowered text, so "COM3" becomes "com3" and then
  // "3".
  const std::string digits = w.rfind("com", 0) == 0 ? w.substr(3) : w;
  if (!ParseLong(digits, com)) {
    error = "'" + who + "' is neither a COM number nor 'all'";
    return out;
  }
  for (TSlot& s : FSlots)
    if (s.Com == com) out.push_back(&s);
  if (out.empty()) error = "no module on COM" + std::to_string(com);
  return out;
}

// Answers "help" before any module is selected. A failure on any slot returns only the error line,
// dropping the answer lines already gathered, and slots handled earlier in the loop stay changed.
std::string TSimulator::ExecuteLocked(std::string_view line) {
  const std::vector<std::string> w = SplitWords(line);
  if (w.empty()) return Error("empty command");
  const std::string cmd = Lower(w[0]);
  if (cmd == "help") return std::string(ControlHelp()) + "ok\n";

  const TMs now = Now();
  std::string error;
  // Runs before the unknown-command test, so "foo 9" with nothing on COM9 reports the missing
  // module rather than the unknown word.
  std::vector<TSlot*> slots = Select(w.size() > 1 ? w[1] : "all", error);
  if (!error.empty()) return Error(error);
  // Only "status" may leave out the module, and it then falls back to "all".
  if (cmd != "status" && w.size() < 2) return Error(cmd + ": which module?");

  std::string answer;
  for (TSlot* s : slots) {
    TSimModule& m = *s->Module;
    const std::string name = "COM" + std::to_string(s->Com);
    if (cmd == "status") {
      answer += m.StatusText(now) + " device=" + (s->Port->IsOpen() ? s->Port->Device() : "unplugged") + "\n";
    } else if (cmd == "set") {
      if (w.size() < 4) return Error("usage: set <who> <key> <value>");
      // The value is taken from the raw line rather than w[3], so blanks inside it survive.
      if (!m.Set(w[2], RestAfter(line, 3), now, error)) return Error(name + ": " + error);
    } else if (cmd == "fault") {
      if (w.size() < 4) return Error("usage: fault <who> <target> <fault> [n]");
      // "fault 3 PKVZ605 late 500" becomes Set("Fault.PKVZ605", "late 500").
      if (!m.Set("Fault." + w[2], RestAfter(line, 3), now, error)) return Error(name + ": " + error);
    } else if (cmd == "clear") {
      // The target names are copied out first so that the Faults container is not being iterated
      // while Set runs; errors from these Sets are ignored.
      std::vector<std::string> targets;
      for (const auto& [target, fault] : m.Settings().Faults) targets.push_back(target);
      for (const std::string& t : targets) m.Set("Fault." + t, "none", now, error);
    } else if (cmd == "pullout" || cmd == "plugin") {
      m.Set("PulledOut", cmd == "pullout" ? "1" : "0", now, error);
    } else if (cmd == "unplug") {
      // Unplugging a closed port does nothing, and the module is powered off before its port is
      // closed.
      if (s->Port->IsOpen()) {
        s->Log->Write("EV", "unplugged");
        m.PowerOff();
        s->Port->Close();
      }
    } else if (cmd == "plug") {
      if (!s->Port->IsOpen()) {
        if (!s->Port->Open(error)) return Error(name + ": " + error);
        s->Log->Write("EV", "plugged on " + s->Port->Device());
        m.PowerOn(now);
      }
      // Reports the device even when the port was already open.
      answer += name + " " + s->Port->Device() + "\n";
    } else if (cmd == "restart") {
      if (!s->Port->IsOpen()) return Error(name + " is unplugged");
      m.PowerOff();
      m.PowerOn(now);
    } else if (cmd == "send") {
      // Drops a leading '$' and everything from '*', so a framed sentence can be pasted:
      // "$PKVZ001,820,3*HH" sends "PKVZ001,820,3".
      std::string body = RestAfter(line, 2);
      if (!body.empty() && body[0] == '$') body.erase(0, 1);
      if (const std::size_t star = body.find('*'); star != std::string::npos) body.resize(star);
      if (body.empty()) return Error("usage: send <who> <sentence>");
      m.SendUnasked(body, now);
    } else {
      return Error("unknown command '" + w[0] + "' (try help)");
    }
  }
  return answer + "ok\n";
}

}  // namespace veltora::sim
