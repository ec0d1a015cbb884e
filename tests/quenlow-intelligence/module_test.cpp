/*
 * Drives QuenlowIntelligenceModule through its described definition, with a FakeBackend as the
 * model. Rig builds the environment (support check, backend, task executor), makes the module,
 * keeps its ModuleDefinition and calls functions by name, either synchronously or through
 * invokeAsync. Generation work posted to the task executor waits in HeldTasks until runAll, so a
 * test can see that "generate" returns before it answers. Each settlement is caught in a
 * std::future through a shared promise. The tests cover the definition's shape, argument checks,
 * how each availability maps to texts, known versus fresh reads, one session per call, model
 * failure, and settling after the module is gone.
 */
#include <gtest/gtest.h>

#include <future>

#include "modules/quenlow-intelligence/quenlow_intelligence_module.h"
#include "platform/dispatch.h"
#include "tests/framework/inline_host.h"
#include "tests/quenlow-intelligence/fake_backend.h"

namespace {

using nmtest::InlineExecutor;

// Holds posted generations until the test runs them, to show that "generate" returns before its answer.
class HeldTasks : public platform::Executor {
 public:
  // Only queues the work; nothing runs until runAll.
  void post(platform::Work work) override { pending.push_back(std::move(work)); }
  void runAll() {
    // Clearing after the move leaves pending empty; work posted while these run waits for the next
    // runAll.
    auto work = std::move(pending);
    pending.clear();
    for (auto& w : work) w();
  }
  std::vector<platform::Work> pending;
};

struct Rig {
  // A null tasks pointer selects the rig's own HeldTasks; supported becomes the module's
  // model-support check.
  explicit Rig(std::shared_ptr<FakeBackend> fake, bool supported = true, platform::Executor* tasks = nullptr)
      : backend(std::move(fake)) {
    IntelligenceEnvironment env;
    // Captured by value so the check outlives the constructor.
    env.modelSupported = [supported] { return supported; };
    env.model = backend;
    env.tasks = tasks ? tasks : &held;
    module = QuenlowIntelligenceModule::make({}, env);
    // describe() is copied into the rig so functions can be looked up by name for the rig's whole
    // life.
    definition = std::make_unique<nm::ModuleDefinition>(module->describe());
  }
  // Dereferences findFunction's result, so the name must exist; calls with no arguments.
  nm::Value sync(const std::string& name) { return nm::invokeSync(*definition->findFunction(name), {}); }
  // The settlement lands in the returned future.
  std::future<nm::Settlement> generate(nm::Array args) {
    // Shared so the callback, which may run after generate returns, still owns the promise.
    auto result = std::make_shared<std::promise<nm::Settlement>>();
    // The settlement callback runs on inlineExecutor; the module itself is handed to invokeAsync
    // with the call.
    nm::invokeAsync(*definition->findFunction("generate"), args,
                    nm::Promise([result](nm::Settlement s) { result->set_value(std::move(s)); }), inlineExecutor,
                    module);
    return result->get_future();
  }
  nm::Settlement generateNow(nm::Array args) {
    // Works only when the rig uses its held queue: runAll runs the posted generation, after which
    // the future is ready. With another executor, get blocks until that executor settles the call.
    auto future = generate(std::move(args));
    held.runAll();
    return future.get();
  }

  std::shared_ptr<FakeBackend> backend;
  InlineExecutor inlineExecutor;
  HeldTasks held;
  std::shared_ptr<QuenlowIntelligenceModule> module;
  std::unique_ptr<nm::ModuleDefinition> definition;
};

// An available state; several rows and fakes share it.
constexpr lm::Availability kAvailable{true, lm::Reason::Other};

// The functions must appear in this order, with these kinds and arities.
TEST(IntelligenceModule, DefinitionHasThreeFunctionsAndNoEvents) {
  Rig rig(std::make_shared<FakeBackend>());
  EXPECT_EQ(rig.definition->name(), "QuenlowIntelligence");
  EXPECT_TRUE(rig.definition->eventNames().empty());
  EXPECT_TRUE(rig.definition->views().empty());
  const auto& functions = rig.definition->functions();
  ASSERT_EQ(functions.size(), 3u);
  const std::vector<std::tuple<std::string, nm::Kind, size_t>> expected = {
      {"isAvailable", nm::Kind::Sync, 0}, {"availabilityReason", nm::Kind::Sync, 0}, {"generate", nm::Kind::Async, 2}};
  for (size_t i = 0; i < functions.size(); ++i) {
    EXPECT_EQ(functions[i].name, std::get<0>(expected[i]));
    EXPECT_EQ(functions[i].kind, std::get<1>(expected[i]));
    EXPECT_EQ(functions[i].arity, std::get<2>(expected[i]));
  }
}

TEST(IntelligenceModule, GenerateNeedsTwoTextsBeforeTheModelIsAsked) {
  Rig rig(std::make_shared<FakeBackend>());
  // One argument, a number as instructions, and a null prompt each reject with E_ARGUMENT.
  for (const nm::Array& args : {nm::Array{"only a prompt"}, nm::Array{"p", 3.0}, nm::Array{nullptr, "i"}}) {
    EXPECT_EQ(rig.generateNow(args).code, "E_ARGUMENT");
  }
  // No availability reads and no exchanges show the arguments are rejected before the backend is
  // touched.
  EXPECT_EQ(rig.backend->availabilityReads(), 0);
  EXPECT_TRUE(rig.backend->exchanges().empty());
}

TEST(IntelligenceModule, EverySituationAnswersItsTexts) {
  struct Row {
    const char* situation;
    bool supported;
    lm::Availability availability;
    const char* reason;
    const char* code;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"old system", false, kAvailable, "unsupported", "unsupported", "iOS 26+ required"},
      {"device", true, {false, lm::Reason::DeviceNotEligible}, "deviceNotEligible", "unavailable",
       "On-device model unavailable"},
      {"switched off", true, {false, lm::Reason::FeatureDisabled}, "appleIntelligenceNotEnabled", "unavailable",
       "On-device model unavailable"},
      {"preparing", true, {false, lm::Reason::ModelNotReady}, "modelNotReady", "unavailable",
       "On-device model unavailable"},
      {"other", true, {false, lm::Reason::Other}, "unavailable", "unavailable", "On-device model unavailable"},
      {"usable", true, kAvailable, "available", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    // The fake gets exactly one availability value; supported decides the module's support check.
    Rig rig(std::make_shared<FakeBackend>(std::vector{row.availability}), row.supported);
    // isAvailable is true only when the reason text is "available".
    EXPECT_EQ(rig.sync("isAvailable"), nm::Value(std::string(row.reason) == "available"));
    EXPECT_EQ(rig.sync("availabilityReason"), nm::Value(row.reason));
    const nm::Settlement settled = rig.generateNow({"prompt", "instructions"});
    // An empty expected code means the call must fulfil.
    EXPECT_EQ(settled.fulfilled, std::string(row.code).empty());
    EXPECT_EQ(settled.code, row.code);
    EXPECT_EQ(settled.message, row.message);
    // On an unsupported system the backend's availability is never read.
    if (!row.supported) {
      EXPECT_EQ(rig.backend->availabilityReads(), 0);
    }
    // Only a fulfilled call reaches the model, once.
    EXPECT_EQ(rig.backend->exchanges().size(), settled.fulfilled ? 1u : 0u);
  }
}

// The synchronous functions run on the JavaScript thread: they answer what the
// backend knows and never read fresh; "generate" reads fresh where it runs.
TEST(IntelligenceModule, SynchronousAnswersComeFromTheKnownStateAndGenerateReadsFresh) {
  auto backend = std::make_shared<FakeBackend>(std::vector{kAvailable});
  // The known state says not ready while a fresh read would say available.
  backend->knowOnly({false, lm::Reason::ModelNotReady});
  Rig rig(backend);
  EXPECT_EQ(rig.sync("isAvailable"), nm::Value(false));
  EXPECT_EQ(rig.sync("availabilityReason"), nm::Value("modelNotReady"));
  EXPECT_EQ(backend->availabilityReads(), 0);
  // Fulfilled despite the known state, because generate takes its own fresh read.
  EXPECT_TRUE(rig.generateNow({"p", "i"}).fulfilled);
  EXPECT_EQ(backend->availabilityReads(), 1);
}

TEST(IntelligenceModule, EachCallGetsItsOwnSessionWithExactlyItsInstructions) {
  Rig rig(std::make_shared<FakeBackend>());
  auto first = rig.generate({"Warm up?", "Be brief."});
  auto second = rig.generate({"And then?", ""});
  // A zero-length wait times out: the held tasks have not run yet.
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // returned before any answer
  EXPECT_TRUE(rig.backend->exchanges().empty());
  rig.held.runAll();

  const nm::Settlement a = first.get();
  const nm::Settlement b = second.get();
  ASSERT_TRUE(a.fulfilled && b.fulfilled);
  // The fake answers "[instructions] prompt", as these expected values show.
  EXPECT_EQ(a.value, nm::Value("[Be brief.] Warm up?"));
  EXPECT_EQ(b.value, nm::Value("[] And then?"));  // the first exchange is not part of it
  const auto exchanges = rig.backend->exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[1].instructions, "");
  for (const auto& exchange : exchanges) {
    // One prompt per exchange shows each call has its own session; neither temperature nor
    // maxResponseTokens is set.
    EXPECT_EQ(exchange.prompts.size(), 1u);
    EXPECT_FALSE(exchange.options.temperature);
    EXPECT_FALSE(exchange.options.maxResponseTokens);
  }
}

TEST(IntelligenceModule, ModelFailureRejectsWithItsDescription) {
  // Available at the check, gone by the answer: the session's failure decides.
  auto backend = std::make_shared<FakeBackend>(std::vector{kAvailable, lm::Availability{false, lm::Reason::ModelNotReady}});
  backend->failWith("The model was unloaded");
  Rig rig(backend);
  const nm::Settlement settled = rig.generateNow({"p", "i"});
  EXPECT_FALSE(settled.fulfilled);
  // A model failure rejects with code ai_error and the failure's description as message.
  EXPECT_EQ(settled.code, "ai_error");
  EXPECT_EQ(settled.message, "The model was unloaded");
  // After the failure the known reason is the second value, ModelNotReady.
  EXPECT_EQ(rig.sync("availabilityReason"), nm::Value("modelNotReady"));
}

TEST(IntelligenceModule, RunningGenerationsSettleOnceAfterTheModuleIsGone) {
  auto backend = std::make_shared<FakeBackend>();
  // The fake keeps each answer pending until releaseReplies.
  backend->holdReplies();
  // The global queue runs tasks concurrently, so generateNow cannot be used here; futures are
  // awaited directly.
  auto rig = std::make_unique<Rig>(backend, true, &platform::globalQueue());
  std::vector<std::future<nm::Settlement>> answers;
  for (const char* prompt : {"one", "two"}) answers.push_back(rig->generate({prompt, "i"}));
  // Waits until both calls are inside the model at once.
  backend->awaitWaiting(2);  // both run at once, each in its own session
  std::weak_ptr<QuenlowIntelligenceModule> module = rig->module;
  // Destroying the rig drops the last strong reference: the running generations do not keep the
  // module alive.
  rig.reset();
  EXPECT_TRUE(module.expired());

  // Each future still settles after the module is gone.
  backend->releaseReplies();
  EXPECT_EQ(answers[0].get().value, nm::Value("[i] one"));
  EXPECT_EQ(answers[1].get().value, nm::Value("[i] two"));
}

}  // namespace
