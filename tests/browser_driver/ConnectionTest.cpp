// The DevTools connection driven by a fake transport fed scripted JSON.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "browser_driver/Connection.h"

namespace vorelink::browser_driver {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Records what the connection sends; the test plays the browser by calling Feed/Close.
class FakeTransport : public Transport {
 public:
  // The connection takes ownership of the transport, so whatever the test must still reach lives
  // here, held by both sides. The mutex and condition variable belong to `sent`, which is written
  // by the calling threads and read by the test.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<json> sent;
    DataFn onData;
    CloseFn onClose;
  };
  explicit FakeTransport(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  // No reading thread is started. The callbacks are only stored, so the connection's read code
  // runs on whichever thread calls Feed, and has finished by the time Feed returns.
  void Start(DataFn onData, CloseFn onClose) override {
    s_->onData = std::move(onData);
    s_->onClose = std::move(onClose);
  }
  // Parsing here lets tests look at fields instead of text, and a command that is not valid JSON
  // throws on the sender's thread. Reporting Ok leaves the caller waiting for a reply that only
  // the test can give.
  sErr::Status Send(std::string message) override {
    std::lock_guard lock(s_->mu);
    s_->sent.push_back(json::parse(message));
    s_->cv.notify_all();
    return sErr::Ok();
  }
  // Does not report back through onClose; a test that wants the browser to go away calls that
  // callback itself.
  void Close() override {}

 private:
  std::shared_ptr<Shared> s_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  // Start has to come before any Feed, because the callbacks that Feed and the closing tests use
  // are empty until the transport has been started.
  void SetUp() override {
    shared_ = std::make_shared<FakeTransport::Shared>();
    conn_ = std::make_unique<Connection>(std::make_unique<FakeTransport>(shared_));
    conn_->Start();
  }
  // Waits until `n` messages were sent and returns them.
  std::vector<json> Sent(std::size_t n) {
    std::unique_lock lock(shared_->mu);
    // The count runs from the start of the test, not from the previous call, so a test that has
    // seen three messages asks for Sent(5) to see two more. On a time-out the copy is simply
    // shorter than `n`, and indexing it would be out of range.
    shared_->cv.wait_for(lock, 5s, [&] { return shared_->sent.size() >= n; });
    return shared_->sent;
  }
  // Adds no terminator, so a test can pass half a message or several at once.
  void Feed(std::string_view bytes) { shared_->onData(bytes); }
  // The NUL byte ends a message; without it the connection would keep waiting for the rest.
  void Reply(std::int64_t id, const json& result) { Feed(json{{"id", id}, {"result", result}}.dump() + '\0'); }
  // Call blocks until its reply arrives, so it needs a thread of its own while the test plays the
  // browser. The arguments are captured by value because they must outlive this function. The
  // future's destructor joins that thread, so an unanswered call holds up the end of its test
  // until the 10s deadline.
  std::future<sErr::Result<json>> CallAsync(std::string method, json params = json::object(), std::string session = "") {
    return std::async(std::launch::async, [this, method, params, session] {
      return conn_->Call(global::Context::Background().WithTimeout(10s), method, params, session);
    });
  }

  std::shared_ptr<FakeTransport::Shared> shared_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(ConnectionTest, RepliesMatchedByIdWhateverTheirOrder) {
  auto a = CallAsync("A.one", {{"x", 1}}, "S1");
  auto sent = Sent(1);
  // Started only once the first command has been seen, which fixes sent[0] as A.one and sent[1] as
  // B.two.
  auto b = CallAsync("B.two");
  sent = Sent(2);
  EXPECT_EQ(sent[0]["method"], "A.one");
  EXPECT_EQ(sent[0]["params"]["x"], 1);
  EXPECT_EQ(sent[0]["sessionId"], "S1");
  // An empty session leaves the key out altogether rather than sending an empty string.
  EXPECT_FALSE(sent[1].contains("sessionId"));

  // Answered in reverse, so matching replies by arrival would hand "two" to the first caller.
  Reply(sent[1]["id"], {{"v", "two"}});
  Reply(sent[0]["id"], {{"v", "one"}});
  EXPECT_EQ(a.get().value()["v"], "one");
  EXPECT_EQ(b.get().value()["v"], "two");
}

TEST_F(ConnectionTest, CallAllSendsEverythingBeforeWaiting) {
  auto run = [&](std::vector<std::pair<std::string, json>> calls) {
    return std::async(std::launch::async, [this, calls] {
      return conn_->CallAll(global::Context::Background().WithTimeout(10s), calls, "S1");
    });
  };
  auto all = run({{"A.a", json::object()}, {"B.b", {{"x", 1}}}, {"C.c", json::object()}});
  auto sent = Sent(3);  // all three are out before any reply
  EXPECT_EQ(sent[1]["method"], "B.b");
  EXPECT_EQ(sent[2]["sessionId"], "S1");
  // The replies come in the order 3, 1, 2 while the results must follow the order of the calls:
  // r[0] is 1 and r[2] is 3.
  Reply(sent[2]["id"], {{"v", 3}});
  Reply(sent[0]["id"], {{"v", 1}});
  Reply(sent[1]["id"], {{"v", 2}});
  auto r = all.get();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0]["v"], 1);
  EXPECT_EQ((*r)[2]["v"], 3);

  // `sent` keeps growing, so these two commands are at indexes 3 and 4. D.d succeeds and E.e
  // fails, and the one failure turns the whole result into an error that names E.e.
  auto failing = run({{"D.d", json::object()}, {"E.e", json::object()}});
  sent = Sent(5);
  Reply(sent[3]["id"], json::object());
  Feed(json{{"id", sent[4]["id"]}, {"error", {{"message", "no such thing"}}}}.dump() + '\0');
  auto f = failing.get();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Error(), "Protocol error (E.e): no such thing");

  auto cut = run({{"F.f", json::object()}});
  Sent(6);
  // Sent(6) has made sure F.f is already waiting, so this tests a pending batch and not one
  // refused at the start.
  shared_->onClose();
  auto c = cut.get();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Error(), "Protocol error (F.f): connection closed");
}

TEST_F(ConnectionTest, ProtocolErrorNamesTheMethod) {
  auto a = CallAsync("DOM.focus");
  auto id = Sent(1)[0]["id"];
  // Only the message reaches the error text; the numeric code does not appear in it.
  Feed(json{{"id", id}, {"error", {{"code", -32000}, {"message", "Node is not focusable"}}}}.dump() + '\0');
  auto r = a.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Error(), "Protocol error (DOM.focus): Node is not focusable");
}

TEST_F(ConnectionTest, EventsRoutedBySessionAndDeliveredBetweenReplies) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  conn_->Subscribe("S1", [&](const Event& e) {
    std::lock_guard lock(mu);
    seen.push_back("S1 " + e.Method + " " + e.Params.value("n", ""));
    cv.notify_all();
  });
  // The empty session receives events that carry no sessionId, here Target.targetCreated. The S1
  // event must not show up in this list as well.
  conn_->Subscribe("", [&](const Event& e) {
    std::lock_guard lock(mu);
    seen.push_back("browser " + e.Method);
    cv.notify_all();
  });
  auto a = CallAsync("Page.navigate", json::object(), "S1");
  auto id = Sent(1)[0]["id"];
  // Two events, an unknown reply and junk arrive before the reply, in one read.
  std::string burst = json{{"method", "Page.frameStarted"}, {"params", {{"n", "1"}}}, {"sessionId", "S1"}}.dump() + '\0' +
                      json{{"method", "Target.targetCreated"}, {"params", json::object()}}.dump() + '\0' +
                      json{{"method", "Other.event"}, {"sessionId", "S2"}}.dump() + '\0' +
                      json{{"id", 999999}, {"result", json::object()}}.dump() + '\0' + "{not json" + '\0' + "[1,2]" +
                      '\0' + json{{"id", id}, {"result", {{"ok", true}}}}.dump() + '\0';
  Feed(burst);
  // The reply is last in the burst, so receiving it shows that the junk before it did not stop the
  // reader, and that everything ahead of it has been read before the counter is checked.
  EXPECT_TRUE(a.get().value()["ok"]);
  std::unique_lock lock(mu);
  // Handlers run on the event thread and may finish after the reply has been handed over, so the
  // list has to be waited for under its mutex.
  cv.wait_for(lock, 5s, [&] { return seen.size() >= 2; });
  EXPECT_EQ(seen, (std::vector<std::string>{"S1 Page.frameStarted 1", "browser Target.targetCreated"}));
  // Four messages in the burst find no taker: the S2 event, the reply to 999999, the broken text
  // and the array. The counter is expected to show three.
  EXPECT_EQ(conn_->DroppedMessages(), 3u);
}

TEST_F(ConnectionTest, MessageSplitAcrossReads) {
  auto a = CallAsync("Runtime.evaluate");
  auto id = Sent(1)[0]["id"].get<std::int64_t>();
  std::string msg = json{{"id", id}, {"result", {{"text", "长文本 with \\u0000-free bytes"}}}}.dump() + '\0';
  // One byte per read also cuts the Chinese characters in the middle. Each view points at the loop
  // variable, so the connection must copy the byte before Feed returns.
  for (char c : msg) Feed(std::string_view(&c, 1));
  EXPECT_EQ(a.get().value()["text"], "长文本 with \\u0000-free bytes");
}

TEST_F(ConnectionTest, CloseFailsEveryPendingCallAtOnceAndLaterCallsToo) {
  std::vector<std::future<sErr::Result<json>>> calls;
  // The three threads may send in any order, so the checks below go by future and never by index
  // into `sent`.
  for (int i = 0; i < 3; ++i) calls.push_back(CallAsync("Slow.call" + std::to_string(i)));
  Sent(3);
  auto start = std::chrono::steady_clock::now();
  shared_->onClose();
  for (int i = 0; i < 3; ++i) {
    auto r = calls[i].get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Error(), "Protocol error (Slow.call" + std::to_string(i) + "): connection closed");
  }
  // Far below the 10s deadline of the calls, so the close itself must have woken them.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // This context has no deadline: a connection that did not refuse the call at once would hang the
  // test.
  auto late = conn_->Call(global::Context::Background(), "After.close");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Error(), "Protocol error (After.close): connection closed");
  EXPECT_TRUE(conn_->Closed());
}

TEST_F(ConnectionTest, CallEndsWithItsContext) {
  auto ctx = global::Context::Background().WithTimeout(100ms);
  // Nothing answers, so only the 100ms deadline can end the call. The error is the context's own,
  // without the "Protocol error" prefix.
  auto r = conn_->Call(ctx, "Never.answered");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Error(), "context deadline exceeded");
  // A reply that comes after the caller gave up is dropped quietly.
  Reply(Sent(1)[0]["id"], json::object());
  EXPECT_EQ(conn_->DroppedMessages(), 1u);
}

TEST_F(ConnectionTest, ListenerMaySendCommandsAndUnsubscribeStopsDelivery) {
  std::promise<std::string> got;
  auto sub = conn_->Subscribe("S1", [&](const Event& e) {
    if (e.Method != "Network.responseReceived") return;
    // Runs on the event thread: waiting for a reply here must not stall the reader.
    auto body = conn_->Call(global::Context::Background().WithTimeout(5s), "Network.getResponseBody", {}, "S1");
    // A failed call puts its error text in the promise, so the comparison below shows the reason
    // instead of timing out.
    got.set_value(body ? body->value("body", "") : body.error().Error());
  });
  // Returns while the handler is still waiting for its reply. If the handler ran on this thread,
  // the Reply below would never be reached.
  Feed(json{{"method", "Network.responseReceived"}, {"sessionId", "S1"}}.dump() + '\0');
  auto sent = Sent(1);
  Reply(sent[0]["id"], {{"body", "hello"}});
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), "hello");

  conn_->Unsubscribe(sub);
  Feed(json{{"method", "Network.responseReceived"}, {"sessionId", "S1"}}.dump() + '\0');
  std::this_thread::sleep_for(50ms);
  // A handler that was still subscribed would have sent a second getResponseBody during the pause.
  EXPECT_EQ(Sent(1).size(), 1u);
}

// The owner of a listener frees its state right after Unsubscribe: a call in flight on the
// event thread must have ended by then, and queued events must never reach the handler.
TEST_F(ConnectionTest, UnsubscribeWaitsForARunningHandlerAndDropsQueuedEvents) {
  // The lambda shares ownership, so nothing is really freed. `freed` only marks the moment an
  // owner would do so, and `touchedAfterFree` records a handler still running past it.
  struct State {
    std::atomic<int> calls{0};
    std::atomic<bool> freed{false};
    std::atomic<bool> touchedAfterFree{false};
  };
  auto state = std::make_shared<State>();
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  auto sub = conn_->Subscribe("S1", [state, &entered, releaseFuture](const Event&) {
    // Only the first call blocks. The sleep after its release keeps the handler busy a little
    // longer, so an Unsubscribe that returned too early would set `freed` before the check below.
    if (state->calls++ == 0) {
      entered.set_value();
      releaseFuture.wait();
      std::this_thread::sleep_for(20ms);
    }
    if (state->freed) state->touchedAfterFree = true;
  });
  auto event = json{{"method", "Network.responseReceived"}, {"sessionId", "S1"}}.dump() + '\0';
  Feed(event);
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  for (int i = 0; i < 5; ++i) Feed(event);  // queued behind the running call

  auto unsubscribed = std::async(std::launch::async, [&] {
    conn_->Unsubscribe(sub);
    state->freed = true;
  });
  EXPECT_EQ(unsubscribed.wait_for(100ms), std::future_status::timeout) << "returned while the handler ran";
  release.set_value();
  ASSERT_EQ(unsubscribed.wait_for(5s), std::future_status::ready);
  Feed(event);
  std::this_thread::sleep_for(50ms);
  // Seven events were fed: one ran, five were queued behind it and one came after Unsubscribe.
  // Only the first may count.
  EXPECT_EQ(state->calls.load(), 1);
  EXPECT_FALSE(state->touchedAfterFree.load());
}

TEST_F(ConnectionTest, HandlerMayUnsubscribeItselfAndOthers) {
  std::atomic<int> first{0}, second{0};
  std::uint64_t other = conn_->Subscribe("S1", [&](const Event&) { second++; });
  // The handler needs its own id, which is known only after Subscribe returns. The shared atomic
  // is filled before any event is fed, so the handler never reads the initial 0.
  auto self = std::make_shared<std::atomic<std::uint64_t>>(0);
  *self = conn_->Subscribe("S1", [&, self](const Event&) {
    first++;
    conn_->Unsubscribe(*self);
    conn_->Unsubscribe(other);
  });
  std::promise<void> done;
  // Subscribed last and never removed, so its second call marks the point where both events have
  // gone round.
  conn_->Subscribe("S1", [&, n = std::make_shared<int>(0)](const Event&) {
    if (++*n == 2) done.set_value();
  });
  auto event = json{{"method", "E.one"}, {"sessionId", "S1"}}.dump() + '\0';
  Feed(event + event);
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(first.load(), 1);
  // `second` was subscribed before the handler that removes it, so it has already had the first
  // event when the removal happens.
  EXPECT_EQ(second.load(), 1);  // the first event only
}

// Destroying the connection with events still queued must neither deliver them nor wait
// for them; a reader-thread handler unsubscribed from another thread is waited for too.
TEST(ConnectionLife, DestroyDropsQueuedEventsAndUnsubscribeWaitsForReaderHandlers) {
  auto shared = std::make_shared<FakeTransport::Shared>();
  auto conn = std::make_unique<Connection>(std::make_unique<FakeTransport>(shared));
  conn->Start();
  std::atomic<int> delivered{0};
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  // The first event parks the event thread here, so the twenty fed later have to pile up in the
  // queue.
  conn->Subscribe("S", [&](const Event&) {
    if (delivered++ == 0) {
      entered.set_value();
      releaseFuture.wait();
    }
  });
  std::atomic<bool> readerRunning{false}, readerReturned{false};
  std::promise<void> readerEntered;
  auto readerSub = conn->Subscribe(
      "R",
      [&](const Event&) {
        readerRunning = true;
        readerEntered.set_value();
        std::this_thread::sleep_for(100ms);
        readerRunning = false;
      },
      Connection::Delivery::Reader);

  auto event = json{{"method", "E.x"}, {"sessionId", "S"}}.dump() + '\0';
  shared->onData(event);
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  for (int i = 0; i < 20; ++i) shared->onData(event);

  // Reader delivery runs the handler inside onData, which therefore blocks for 100ms; a second
  // thread leaves the test free to unsubscribe meanwhile.
  auto reader = std::async(std::launch::async, [&] { shared->onData(json{{"method", "E.r"}, {"sessionId", "R"}}.dump() + '\0'); });
  ASSERT_EQ(readerEntered.get_future().wait_for(5s), std::future_status::ready);
  // Called while the handler sleeps. Returning early would leave `readerRunning` true at the next
  // check.
  conn->Unsubscribe(readerSub);
  EXPECT_FALSE(readerRunning.load());
  reader.get();

  auto destroyed = std::async(std::launch::async, [&] { conn.reset(); });
  // Gives the destructor time to begin before the handler is let go; otherwise queued events could
  // rightly be delivered first.
  std::this_thread::sleep_for(20ms);
  release.set_value();
  ASSERT_EQ(destroyed.wait_for(5s), std::future_status::ready);
  // One of 21 events, the one already running when destruction began.
  EXPECT_EQ(delivered.load(), 1);
}

}  // namespace
}  // namespace vorelink::browser_driver

namespace vorelink::browser_driver {
namespace {

TEST_F(ConnectionTest, AFaultWhileReadingClosesThisConnectionNotTheProcess) {
  auto pending = CallAsync("Page.navigate");
  Sent(1);
  // A handler on the reader thread that trips over the browser's JSON.
  conn_->Subscribe(
      "", [](const Event& e) { (void)e.Params.at("missing").get<int>(); }, Connection::Delivery::Reader);
  // The handler's at() throws inside this call, so the connection is already closed when it
  // returns and no wait is needed. The terminator is built as a string because a "\0" literal
  // would append nothing.
  Feed(R"({"method":"Page.loadEventFired","params":{}})" + std::string(1, '\0'));

  EXPECT_TRUE(conn_->Closed());
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Error().find("connection closed"), std::string::npos) << r.error().Error();
  Feed(R"({"id":1,"result":{}})" + std::string(1, '\0'));  // later bytes are ignored
  EXPECT_FALSE(conn_->Call(global::Context::Background(), "X.y"));
}

}  // namespace
}  // namespace vorelink::browser_driver
