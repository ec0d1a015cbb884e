// Every audio-module function that takes a path from JavaScript, handed a
// path that names no regular file (a FIFO, devices, a folder, a socket, a
// loop of links, a NUL inside): each answers its failure value at once,
// with one refusal in the log, and leaves what stands at an output path as
// it was. The table of what each answered is printed for the record.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "modules/quenlow-audio/transport/video_frame_grabber.h"
#include "modules/quenlow-audio/transport/video_thumbnail.h"
#include "platform/system_log.h"
#include "tests/quenlow-audio/module_rig.h"
#include "tests/support/outside_paths.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The longest any single call may take. A refusal is also held to the far shorter 2000 ms checked
// below.
constexpr seconds kDeadline{10};

// Turns an answer into a short cell text so that answers compare as plain strings. Numbers print
// with %g, so 0 becomes "0"; arrays show only whether they are empty, and strings and objects show
// only their kind.
std::string text(const nm::Value& v) {
  if (v.isNull()) return "null";
  if (const bool* b = v.getIf<bool>()) return *b ? "true" : "false";
  if (const double* d = v.getIf<double>()) {
    char number[32];
    std::snprintf(number, sizeof number, "%g", *d);
    return number;
  }
  if (const auto* a = v.getIf<nm::Array>()) return a->empty() ? "[]" : "[...]";
  if (v.isString()) return "\"...\"";
  return "{...}";
}

// The answer of an asynchronous function, wherever it settles; the rig's
// state queue is run for the functions that work there.
std::string answer(ModuleRig& rig, const std::string& name, nm::Array args) {
  // Shared with the callback, so a settlement that comes after a timeout still has a promise to
  // set.
  auto settled = std::make_shared<std::promise<nm::Value>>();
  InlineExecutor now;
  nm::invokeAsync(*rig.definition->findFunction(name), args,
                  nm::Promise([settled](nm::Settlement s) { settled->set_value(s.value); }), now);
  auto value = settled->get_future();
  // Three passes of the state queue, for functions whose work posts more work there before it
  // settles.
  for (int i = 0; i < 3; ++i) rig.runState();
  if (value.wait_for(kDeadline) != std::future_status::ready) return "no answer";
  return text(value.get());
}

// A synchronous function with no answer: it must come back, and the work it
// posts must run to its end.
std::string ran(ModuleRig& rig, const std::string& name, nm::Array args) {
  // The call is synchronous; one run of the state queue then carries out the work it posted.
  rig.call(name, std::move(args));
  rig.runState();
  return "returned";
}

struct PathFunction {
  std::string name;
  std::function<std::string(ModuleRig&, const std::string& path)> call;
};

// Collects the system log lines that begin with "[files] refused", so each call can be charged
// with the refusals it logged.
struct RefusalTable : ::testing::Test {
  testsupport::OutsidePaths paths;
  std::string folder = paths.folder();
  // 2400 silent frames, a spike, then 48000 silent frames: 50401 frames, about 1.05 s at 48 kHz.
  std::string tone = writeSpikeWav("outside-tone", 2400, 0.5f, 48000);
  std::mutex mutex;
  std::vector<std::string> refusals;

  void SetUp() override {
    ASSERT_FALSE(folder.empty());
    // The sink can be called from the module's threads while the test reads the list, hence the
    // mutex.
    platform::setSystemLogSink([this](std::string_view line) {
      std::lock_guard lock(mutex);
      if (line.starts_with("[files] refused")) refusals.emplace_back(line);
    });
  }
  // The sink is cleared here, so later log lines are not sent into a fixture that no longer
  // exists.
  void TearDown() override { platform::setSystemLogSink(nullptr); }

  size_t takeRefusals() {
    std::lock_guard lock(mutex);
    // Empties the list and returns how many refusals came in since the last call.
    return std::exchange(refusals, {}).size();
  }

  // Each call runs on its own thread with a deadline, so a call that blocks
  // shows as "no answer" instead of stopping the test.
  std::string within(ModuleRig& rig, const PathFunction& f, const std::string& path) {
    // If the deadline passes, the FIFO readers are released before returning, because the
    // destructor of the future returned by std::async waits for the call's thread to finish.
    auto result = std::async(std::launch::async, [&] { return f.call(rig, path); });
    if (result.wait_for(kDeadline) != std::future_status::ready) {
      paths.releaseFifoReaders();
      return "no answer";
    }
    return result.get();
  }

  // Prints rows of kinds against columns of functions.
  static void print(const std::string& title, const std::vector<std::string>& kinds,
                    const std::vector<std::string>& functions, const std::vector<std::vector<std::string>>& cells) {
    // Each column is as wide as the longest of its header and its cells.
    std::vector<size_t> widths;
    for (size_t f = 0; f < functions.size(); ++f) {
      widths.push_back(functions[f].size());
      for (const auto& row : cells) widths[f] = std::max(widths[f], row[f].size());
    }
    std::printf("\n%s\n%-12s", title.c_str(), "path");
    for (size_t f = 0; f < functions.size(); ++f) std::printf(" | %-*s", static_cast<int>(widths[f]), functions[f].c_str());
    std::printf("\n");
    for (size_t k = 0; k < kinds.size(); ++k) {
      std::printf("%-12s", kinds[k].c_str());
      for (size_t f = 0; f < functions.size(); ++f) std::printf(" | %-*s", static_cast<int>(widths[f]), cells[k][f].c_str());
      std::printf("\n");
    }
  }
};

TEST_F(RefusalTable, InputsAnswerTheirFailureValueAndLogOneRefusal) {
  ModuleRig rig(48000);
  const std::string out = folder + "/out.wav";
  // pianoSetup has no answer, so its cell also says whether the piano ended up loaded.
  auto loaded = [](ModuleRig& r) { return state(r.module->piano()).pianoLoaded ? "loaded" : "not loaded"; };
  const std::vector<PathFunction> functions = {
      {"getWaveform", [](ModuleRig& r, const std::string& p) { return answer(r, "getWaveform", {p, 100}); }},
      {"buildWaveformPeaks", [](ModuleRig& r, const std::string& p) { return answer(r, "buildWaveformPeaks", {p, 512}); }},
      {"detectTempo", [](ModuleRig& r, const std::string& p) { return answer(r, "detectTempo", {p}); }},
      {"detectTuningCents", [](ModuleRig& r, const std::string& p) { return answer(r, "detectTuningCents", {p}); }},
      {"loadPlayerTrack", [](ModuleRig& r, const std::string& p) { return answer(r, "loadPlayerTrack", {0, p}); }},
      {"trimRecording", [&](ModuleRig& r, const std::string& p) { return answer(r, "trimRecording", {p, out, 0, 1}); }},
      {"extractAudio", [&](ModuleRig& r, const std::string& p) { return answer(r, "extractAudio", {p, folder + "/out.m4a"}); }},
      {"renderBacking", [&](ModuleRig& r, const std::string& p) { return answer(r, "renderBacking", {p, out, 1, 0}); }},
      {"videoThumbnail", [](ModuleRig& r, const std::string& p) { return answer(r, "videoThumbnail", {p, 0}); }},
      {"videoAttach's check", [](ModuleRig&, const std::string& p) { return isLocalVideo(p) ? "video" : "no video"; }},
      {"pianoSetup", [&](ModuleRig& r, const std::string& p) { return ran(r, "pianoSetup", {p}) + ", " + loaded(r); }},
      {"configure (count-in)",
       [](ModuleRig& r, const std::string& p) {
         return ran(r, "configure", {nm::Object{{"countInEnabled", true}, {"countInVoicePaths", nm::Array{p}}}});
       }},
      {"configureGroove",
       [](ModuleRig& r, const std::string& p) {
         return ran(r, "configureGroove", {nm::Object{{"enabled", true}, {"kickLoudPath", p}}});
       }},
  };
  // The answer each function must give for a path it refuses; the regular row is not checked
  // against these.
  const std::map<std::string, std::string> failureValue = {
      {"getWaveform", "[]"},          {"buildWaveformPeaks", "null"}, {"detectTempo", "null"},
      {"detectTuningCents", "null"},  {"loadPlayerTrack", "0"},       {"trimRecording", "null"},
      {"extractAudio", "null"},       {"renderBacking", "null"},      {"videoThumbnail", "null"},
      {"videoAttach's check", "no video"}, {"pianoSetup", "returned, not loaded"},
      {"configure (count-in)", "returned"}, {"configureGroove", "returned"}};

  std::vector<std::string> kinds, names;
  std::vector<std::vector<std::string>> cells;
  for (const auto& f : functions) names.push_back(f.name);
  // The regular file first, for comparison: it is read, and nothing is refused.
  std::vector<testsupport::PathKind> rows = {{"regular", tone}};
  // The kinds of non-regular path for reading are built around the tone file.
  for (auto& kind : paths.forReading(tone)) rows.push_back(std::move(kind));
  int64_t slowestMs = 0;
  for (const auto& kind : rows) {
    // The regular row is recognised by its path alone.
    const bool regular = kind.path == tone;
    kinds.push_back(kind.name);
    auto& row = cells.emplace_back();
    for (const auto& f : functions) {
      const auto started = std::chrono::steady_clock::now();
      const std::string answered = within(rig, f, kind.path);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      const size_t lines = takeRefusals();
      row.push_back(answered + " (" + std::to_string(lines) + " line" + (lines == 1 ? "" : "s") + ")");
      // A regular file must log no refusal, and every other kind exactly one.
      EXPECT_EQ(lines, regular ? 0u : 1u) << f.name << " on " << kind.name;
      // The regular row's answers and timings are only printed, not checked.
      if (regular) continue;
      slowestMs = std::max<int64_t>(slowestMs, ms.count());
      EXPECT_EQ(answered, failureValue.at(f.name)) << f.name << " on " << kind.name;
      EXPECT_LT(ms.count(), 2000) << f.name << " on " << kind.name;
    }
    // What the regular row wrote; a refused path must write nothing.
    fs::remove(out);
    // The .m4a written by extractAudio on the regular row is removed as well.
    fs::remove(folder + "/out.m4a");
  }
  print("What each input function answered (and the refusals it logged); slowest refusal " +
            std::to_string(slowestMs) + " ms:",
        kinds, names, cells);
  // Whatever stood at each unusual path is still as it was after every function has been handed
  // it.
  EXPECT_TRUE(paths.untouched());
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(RefusalTable, OutputsRefuseWhatIsNoFileAndLeaveItAsItWas) {
  RigInput microphone;
  microphone.channels = 1;
  // A microphone channel gives startRecording an input to record, so a refusal can only come from
  // the path.
  ModuleRig rig(48000, false, microphone);
  const std::vector<PathFunction> functions = {
      {"startRecording", [](ModuleRig& r, const std::string& p) { return answer(r, "startRecording", {p, 10}); }},
      {"trimRecording", [&](ModuleRig& r, const std::string& p) { return answer(r, "trimRecording", {tone, p, 0, 1}); }},
      {"extractAudio", [&](ModuleRig& r, const std::string& p) { return answer(r, "extractAudio", {tone, p}); }},
      {"renderBacking", [&](ModuleRig& r, const std::string& p) { return answer(r, "renderBacking", {tone, p, 1, 0}); }},
      {"renderBackingFmt mp3",
       [&](ModuleRig& r, const std::string& p) { return answer(r, "renderBackingFmt", {tone, p, 1, 0, "mp3"}); }},
  };
  std::vector<std::string> kinds, names;
  std::vector<std::vector<std::string>> cells;
  for (const auto& f : functions) names.push_back(f.name);
  for (const auto& kind : paths.forWriting(folder + "/take.wav")) {
    kinds.push_back(kind.name);
    auto& row = cells.emplace_back();
    for (const auto& f : functions) {
      const std::string answered = within(rig, f, kind.path);
      const size_t lines = takeRefusals();
      row.push_back(answered + " (" + std::to_string(lines) + " line" + (lines == 1 ? "" : "s") + ")");
      // startRecording answers false on failure, and every other output function answers null.
      EXPECT_EQ(answered, f.name == "startRecording" ? "false" : "null") << f.name << " on " << kind.name;
      EXPECT_EQ(lines, 1u) << f.name << " on " << kind.name;
    }
  }
  print("What each output function answered (and the refusals it logged):", kinds, names, cells);
  EXPECT_TRUE(paths.untouched());
  EXPECT_FALSE(fs::exists(folder + "/take.wav")) << "a NUL cut the name short";
  // No temporary ".tmp" file may be left in the folder by a refused write.
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// An output path that is a link: the link itself is replaced by the new
// file, and the file it pointed to, which the user did not name, stays.
TEST_F(RefusalTable, OutputsReplaceALinkInsteadOfWritingThroughIt) {
  // No device is needed: these functions only read and write files.
  ModuleRig rig(0);
  const std::string other = folder + "/not-named.wav";
  { std::ofstream(other) << "keep me"; }
  for (const char* name : {"trimRecording", "renderBacking", "extractAudio"}) {
    // extractAudio gets an .m4a name, the other two a .wav name.
    const std::string link = folder + "/" + name + (std::string(name) == "extractAudio" ? ".m4a" : ".wav");
    fs::create_symlink(other, link);
    const std::string answered = std::string(name) == "trimRecording" ? answer(rig, name, {tone, link, 0, 1})
                                 : std::string(name) == "renderBacking" ? answer(rig, name, {tone, link, 1, 0})
                                                                        : answer(rig, name, {tone, link});
    // extractAudio answers a string, while the other two answer an object.
    EXPECT_EQ(answered, std::string(name) == "extractAudio" ? "\"...\"" : "{...}") << name;
    // symlink_status does not follow the link, so a regular file here means the link itself was
    // replaced.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << name;
    std::ifstream in(other);
    const std::string kept(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(kept, "keep me") << name;
    std::printf("%s onto a symbolic link to another file: answered %s; the link is now %s; the other file %s\n", name,
                answered.c_str(), fs::is_regular_file(fs::symlink_status(link)) ? "a new regular file" : "still a link",
                kept == "keep me" ? "kept as it was" : "changed");
  }
  // A link counts as an ordinary output path, so no refusal is logged.
  EXPECT_EQ(takeRefusals(), 0u);
}

TEST_F(RefusalTable, AThumbnailNeverAnswersOrReplacesAFifoAtItsName) {
  ModuleRig rig(0);
  const std::string video = folder + "/clip.mp4";
  const std::string target = videoThumbnailPath(video);
  // A FIFO is placed at the name the thumbnail would be written to.
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  EXPECT_EQ(answer(rig, "videoThumbnail", {video, 0}), "null");
  struct stat st {};
  // lstat does not follow links, so this checks that the FIFO itself is still in place.
  EXPECT_TRUE(::lstat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_EQ(takeRefusals(), 1u);
  // The FIFO is removed once the checks are done.
  fs::remove(target);
}

}  // namespace
}  // namespace zvtest
