// Batch connections ("CORBA_Any_Batch") between port objects in one
// process: what connects, when samples go out and in how many calls, a
// full queue, disconnection mid-stream, a one-sample peer beside a batch
// one, malformed batches and loops.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "BatchSupport.h"
#include "ConnectSupport.h"
#include "FaultSupport.h"
#include "OrbFixture.h"
#include "ProcessFixture.h"
#include "dataport/service/DataInPort.h"
#include "dataport/service/DataOutPort.h"
#include "dataport/port/InPort.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"
#include "middleware/runtime/DataFlowComponentBase.h"
#include "middleware/trace/WriteBatch.h"

namespace {

using Sample = RTC::TimedLong;
using batchtest::RecordingBatchSink;

// The number goes into both the time stamp and the data, so a sample can be recognised by either.
// The rest of the stamp stays zero from the value initialisation.
Sample sample(long data) {
  Sample s{};
  s.tm.sec = static_cast<CORBA::ULong>(data);
  s.data = static_cast<CORBA::Long>(data);
  return s;
}

// Both ends are included: range(0, 9) gives ten values. A first above last gives an empty vector.
std::vector<long> range(long first, long last) {
  std::vector<long> out;
  for (long i = first; i <= last; ++i) out.push_back(i);
  return out;
}

// Forwards what is written into an in-port to an out-port, as a
// pass-through component does.
class Forward : public RTC::OnWrite<Sample> {
 public:
  explicit Forward(RTC::OutPort<Sample, RTC::RingBuffer>& out) : m_out(out) {}
  // The count goes up before the sample is forwarded, so a write is counted even when its
  // forwarded copy is later cut or dropped.
  void operator()(const Sample& value) override {
    ++writes;
    if (forwarding) m_out.write(value);
  }
  // Atomic because a delivery may run on a thread other than the test's, which reads the count.
  std::atomic<int> writes{0};
  bool forwarding = false;

 private:
  RTC::OutPort<Sample, RTC::RingBuffer>& m_out;
};

// Fixture with one out-port and one in-port, left unconnected; each test makes the connections it
// needs. Every sample written into the in-port passes through m_forward, which counts it and, when
// told to, writes it to the out-port again.
class BatchConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two owners: a loop through the in-port is one the connect check
    // cannot see, so the run-time cut is what stops it.
    m_owner = new RTC::DataFlowComponentBase(nullptr);
    m_owner->activateObject();
    m_inOwner = new RTC::DataFlowComponentBase(nullptr);
    m_inOwner->activateObject();
    m_outPort = new RTC::DataOutPort("out", m_out, m_props);
    m_inPort = new RTC::DataInPort("in", m_in, m_props);
    m_outPort->activateObject();
    m_inPort->activateObject();
    m_outPort->setOwner(m_owner->getObjRef());
    m_inPort->setOwner(m_inOwner->getObjRef());
    m_in.setOnWrite(&m_forward);
  }
  // The order matters. Sinks are released first, because a test that stopped early on a failed
  // assertion may have left a call held inside one, and disconnecting could then wait for its
  // answer. The sinks are retired only after the ports have disconnected, as connections refer to
  // them until then.
  void TearDown() override {
    for (RecordingBatchSink* s : m_sinks) s->release();
    m_outPort->disconnectAllForShutdown();
    m_inPort->disconnectAllForShutdown();
    m_outPort->release();
    m_inPort->release();
    for (RecordingBatchSink* s : m_sinks) RecordingBatchSink::retire(s);
    for (auto* owner : {m_owner, m_inOwner}) {
      RTC::deactivateServant(owner, owner->getObjRef());
      // The owner is deleted directly, so it must first be deactivated and drained: a request
      // still running in it would otherwise use freed memory.
      RTC::waitServantDrained(owner);
      delete owner;
    }
  }

  // The sink belongs to the fixture from here on. TearDown retires it even when an ASSERT leaves
  // the test early, so tests must not retire it themselves.
  RecordingBatchSink* newSink() {
    m_sinks.push_back(new RecordingBatchSink);
    return m_sinks.back();
  }
  RTC::PortService_ptr out() { return m_outPort->getPortRef(); }
  RTC::PortService_ptr in() { return m_inPort->getPortRef(); }

  std::size_t connections(RTC::PortService_ptr port) {
    // The _var owns the returned list and frees it at the end of the statement, after the length
    // has been read.
    return RTC::ConnectorProfileList_var(port->get_connector_profiles())->length();
  }

  Sample m_outValue{};
  Sample m_inValue{};
  // The ports take m_outValue and m_inValue, and m_forward keeps a reference to m_out, so these
  // members must stay declared in this order.
  RTC::OutPort<Sample, RTC::RingBuffer> m_out{"out", m_outValue, 8};
  RTC::InPort<Sample, RTC::RingBuffer> m_in{"in", m_inValue, 64};
  Forward m_forward{m_out};
  RTC::Properties m_props;
  RTC::DataFlowComponentBase* m_owner = nullptr;
  RTC::DataFlowComponentBase* m_inOwner = nullptr;
  RTC::DataOutPort* m_outPort = nullptr;
  RTC::DataInPort* m_inPort = nullptr;
  std::vector<RecordingBatchSink*> m_sinks;
};

TEST_F(BatchConnectionTest, ConnectsOnlyToAPeerThatServesBatches) {
  fault::RecordingSink* plain = new fault::RecordingSink;
  RecordingBatchSink* sink = newSink();
  struct Case {
    const char* what;
    // Not owned: the references come from the sinks, which have to outlive the table.
    CORBA::Object_ptr peer;  // nil: no reference given
    conn::Props extra;
    RTC::ReturnCode_t expected;
  };
  const std::vector<Case> cases{
      {"batch peer", sink->ref(), {}, RTC::RTC_OK},
      {"batch peer, every option", sink->ref(),
       {{"dataport.buffer.length", "16"}, {"dataport.batch.max", "4"},
        {"dataport.buffer.full_policy", "drop_oldest"}},
       RTC::RTC_OK},
      {"one-sample peer", plain->ref(), {}, RTC::BAD_PARAMETER},
      {"no reference", CORBA::Object::_nil(), {}, RTC::BAD_PARAMETER},
      {"pull", sink->ref(), {{"dataport.dataflow_type", "Pull"}}, RTC::BAD_PARAMETER},
      {"new", sink->ref(), {{"dataport.subscription_type", "New"}}, RTC::BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    conn::Props props{{"dataport.interface_type", "CORBA_Any_Batch"}};
    props.insert(props.end(), c.extra.begin(), c.extra.end());
    // Push is added only where the case names no data flow type itself. The "pull" case therefore
    // keeps its own value instead of carrying the property twice.
    if (NVUtil::find_index(conn::profile({}, props).properties, "dataport.dataflow_type") < 0)
      props.push_back({"dataport.dataflow_type", "Push"});
    RTC::ConnectorProfile prof = conn::profile({out()}, props);
    // For the nil case the property is left out altogether, rather than added with a nil
    // reference.
    if (!CORBA::is_nil(c.peer)) conn::addObject(prof, "dataport.corba_any_batch.inport_ref", c.peer);
    RTC::ReturnCode_t rc;
    const std::string id = conn::connect(out(), prof, &rc);
    EXPECT_EQ(rc, c.expected);
    if (c.expected == RTC::RTC_OK) {
      EXPECT_EQ(connections(out()), 1u);
      // Disconnecting here lets the next case start from zero connections.
      EXPECT_EQ(out()->disconnect(id.c_str()), RTC::RTC_OK);
    } else {
      // A refusal has to say why: connect leaves the reason in the profile, and it must mention
      // the interface type.
      EXPECT_NE(NVUtil::toString(prof.properties, "connector.error").find("CORBA_Any_Batch"),
                std::string::npos)
          << NVUtil::toString(prof.properties, "connector.error");
    }
    EXPECT_EQ(connections(out()), 0u);
  }
  // This sink did not come from newSink(), so TearDown does not know of it.
  fault::RecordingSink::retire(plain);
}

TEST_F(BatchConnectionTest, AWriteReturnsBeforeTheAnswerAndWhatComesMeanwhileGoesInTheNextCall) {
  RecordingBatchSink* sink = newSink();
  const std::string id = batchtest::subscribeBatch(out(), sink->ref());
  ASSERT_FALSE(id.empty());

  // Held before the first write, so that sample 0 is certain to be stuck in its call while the
  // others are written.
  sink->hold();
  m_out.write(sample(0));  // idle: handed over at once, and the write returns
  ASSERT_TRUE(sink->waitEntered(1));
  // The sink notes the thread only once a call gets past the hold, so the list can still be empty
  // here and a default id is compared instead. The recorded thread is checked after the flush.
  EXPECT_NE(sink->threads().empty() ? std::thread::id() : sink->threads()[0],
            std::this_thread::get_id());
  for (long i = 1; i < 10; ++i) m_out.write(sample(i));  // queued: a call is in flight
  EXPECT_EQ(batchtest::stat(out(), id, "queued"), 9);
  EXPECT_FALSE(m_out.flush(std::chrono::milliseconds(50)));  // the peer has not answered
  sink->release();
  ASSERT_TRUE(m_out.flush(std::chrono::seconds(10)));

  // Sample 0 went alone because the connection was idle; samples 1 to 9 had gathered behind it and
  // left in one call.
  EXPECT_EQ(sink->calls(), (std::vector<CORBA::ULong>{1, 9}));
  EXPECT_NE(sink->threads()[0], std::this_thread::get_id());
  EXPECT_EQ(sink->data(), range(0, 9));
  EXPECT_EQ(batchtest::stat(out(), id, "sent"), 10);
  EXPECT_EQ(batchtest::stat(out(), id, "queued"), 0);
}

TEST_F(BatchConnectionTest, AFullQueueBlocksTheWriterOrDropsTheOldest) {
  struct Case {
    const char* policy;
    std::vector<long> delivered;
    long long dropped;
  };
  // The queue holds 4 and sample 0 is already out in a call, so it takes no room. Of the 19
  // samples that follow, drop_oldest keeps the last four, 16 to 19, and drops 1 to 15, which makes
  // 15. With block, nothing is lost.
  const std::vector<Case> cases{
      {"block", range(0, 19), 0},
      {"drop_oldest", {0, 16, 17, 18, 19}, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    RecordingBatchSink* sink = newSink();
    const std::string id = batchtest::subscribeBatch(
        out(), sink->ref(), {{"dataport.buffer.length", "4"}, {"dataport.buffer.full_policy", c.policy}});
    ASSERT_FALSE(id.empty());
    sink->hold();
    std::thread first([this] { m_out.write(sample(0)); });
    ASSERT_TRUE(sink->waitEntered(1));
    std::atomic<bool> done{false};
    std::thread rest([&] {
      for (long i = 1; i < 20; ++i) m_out.write(sample(i));
      done = true;
    });
    // A case that expects no drops is the blocking one.
    if (c.dropped == 0) {
      // Four queued, the writer waits for room with the fifth.
      ASSERT_TRUE(proc::waitUntil([&] { return batchtest::stat(out(), id, "queued") == 4; }));
      // Samples 1 to 4 fill the queue, so the writer is inside the write of sample 5 and cannot
      // have finished.
      EXPECT_FALSE(done.load());
    } else {
      // Joined while the peer is still held: a write that waited for room would hang the test
      // here.
      rest.join();  // never waits
      EXPECT_EQ(batchtest::stat(out(), id, "dropped.queue_full"), c.dropped);
    }
    sink->release();
    first.join();
    // Under drop_oldest this thread has been joined already, and joining it twice would throw.
    if (rest.joinable()) rest.join();
    ASSERT_TRUE(m_out.flush(std::chrono::seconds(10)));
    EXPECT_EQ(sink->data(), c.delivered);
    EXPECT_EQ(batchtest::stat(out(), id, "dropped.queue_full"), c.dropped);
    ASSERT_EQ(out()->disconnect(id.c_str()), RTC::RTC_OK);
  }
}

TEST_F(BatchConnectionTest, ABatchOfWritesGoesOutInCallsOfAtMostTheBatchSize) {
  struct Case {
    const char* batchMax;
    std::vector<CORBA::ULong> calls;
  };
  // With a limit of 16, 50 samples make three full calls and one of the 2 left over; 1024 takes
  // them in a single call.
  const std::vector<Case> cases{{"1024", {50}}, {"16", {16, 16, 16, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batchMax);
    RecordingBatchSink* sink = newSink();
    const std::string id =
        batchtest::subscribeBatch(out(), sink->ref(), {{"dataport.batch.max", c.batchMax}});
    ASSERT_FALSE(id.empty());
    {
      RTC::WriteBatch batch;
      for (long i = 0; i < 50; ++i) m_out.write(sample(i));
      EXPECT_TRUE(sink->calls().empty());  // nothing before the batch ends
      // Closed only after the check above, since ending the batch is what lets the samples go out.
      batch.close();
    }
    ASSERT_TRUE(m_out.flush(std::chrono::seconds(10)));
    EXPECT_EQ(sink->calls(), c.calls);
    EXPECT_EQ(sink->data(), range(0, 49));
    ASSERT_EQ(out()->disconnect(id.c_str()), RTC::RTC_OK);
  }
}

TEST_F(BatchConnectionTest, NothingIsDeliveredAfterDisconnectReturns) {
  RecordingBatchSink* sink = newSink();
  const std::string id = batchtest::subscribeBatch(out(), sink->ref());
  ASSERT_FALSE(id.empty());
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  std::atomic<long> next{0};
  for (int w = 0; w < 3; ++w)
    writers.emplace_back([&] {
      while (!stop) m_out.write(sample(next++));
    });
  // Waits until deliveries are well under way, so that the disconnect falls in the middle of the
  // stream.
  ASSERT_TRUE(proc::waitUntil([&] { return sink->data().size() >= 500; }));
  ASSERT_EQ(out()->disconnect(id.c_str()), RTC::RTC_OK);
  const std::size_t atDisconnect = sink->data().size();
  const long writtenAtDisconnect = next.load();
  // The writers keep going for more than 1000 further samples after the disconnect. Without them,
  // an unchanged count at the end would prove nothing.
  ASSERT_TRUE(proc::waitUntil([&] { return next.load() > writtenAtDisconnect + 1000; }));
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(sink->data().size(), atDisconnect);
}

TEST_F(BatchConnectionTest, AOneSamplePeerBesideABatchPeerBothGetEverySample) {
  fault::RecordingSink* plain = new fault::RecordingSink;
  RecordingBatchSink* sink = newSink();
  ASSERT_FALSE(batchtest::subscribeBatch(out(), sink->ref()).empty());
  RTC::ConnectorProfile prof = conn::profile({out()}, {{"dataport.interface_type", "CORBA_Any"}});
  conn::addObject(prof, "dataport.corba_any.inport_ref", plain->ref());
  ASSERT_FALSE(conn::connect(out(), prof).empty());

  constexpr int kWriters = 4;
  constexpr long kEach = 250;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([this, w] {
      // The value carries its writer: sample 7 of writer 2 is 200007, so dividing by 100000 gives
      // 2 and the remainder gives 7. This works as long as kEach stays below 100000.
      for (long i = 0; i < kEach; ++i) m_out.write(sample(w * 100000 + i));
    });
  for (auto& t : writers) t.join();
  // The batch peer's answers come after the writes have returned.
  ASSERT_TRUE(m_out.flush(std::chrono::seconds(10)));

  for (const std::vector<long>& got : {plain->data(), sink->data()}) {
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kWriters * kEach));
    // Writers may interleave freely, but each one's samples must come in the order written. Since
    // the next expected number is kept per writer, a gap, a repeat or a swap shows up as a
    // mismatch.
    std::vector<long> nextOf(kWriters, 0);
    for (long v : got) EXPECT_EQ(v % 100000, nextOf[v / 100000]++) << "writer " << v / 100000;
  }
  fault::RecordingSink::retire(plain);
}

TEST_F(BatchConnectionTest, TheInPortTakesWholeBatchesAndDropsMalformedOnes) {
  RTC::InPortAnyBatch_var ref = batchtest::openBatchInPort(in());
  ASSERT_FALSE(CORBA::is_nil(ref));
  CORBA::Any nested;
  {
    // The outer any holds an any, not a sequence, so the batch is one level too deep to be
    // extracted.
    CORBA::Any inner;
    inner <<= batchtest::batchOf(0, 3);
    nested <<= inner;
  }
  CORBA::Any one;
  one <<= sample(1);
  CORBA::Any empty;
  // The right type but with no samples in it, so there is nothing to write.
  empty <<= batchtest::batchOf(0, 0);
  CORBA::Any text;
  text <<= "TimedLongSeq";
  struct Case {
    const char* what;
    const CORBA::Any* batch;
  };
  const std::vector<Case> cases{
      {"a single sample", &one}, {"an empty sequence", &empty},
      {"a batch inside an any", &nested}, {"a string", &text}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NO_THROW(ref->put_batch(*c.batch));
    // The counter is not reset between cases, so it must stay at zero through the whole table.
    EXPECT_EQ(m_forward.writes.load(), 0);
  }
  CORBA::Any good;
  // Three samples from 7 on, that is 7, 8 and 9; the last is what the in-port should show. It also
  // proves that the malformed batches left the port working.
  good <<= batchtest::batchOf(7, 3);
  ref->put_batch(good);
  EXPECT_EQ(m_forward.writes.load(), 3);
  Sample last{};
  m_in.peek(last);
  EXPECT_EQ(last.data, 9);
}

// Both kinds of push connection, looping back into their own port within
// this process: the first delivery of each sample goes through, the one
// that comes round again is dropped and counted, and the process goes on.
TEST_F(BatchConnectionTest, ADeliveryThatComesRoundToItsOwnConnectionIsCut) {
  // Set before any connection exists, so no delivery can be running while this plain bool changes.
  m_forward.forwarding = true;
  for (const char* type : {"CORBA_Any", "CORBA_Any_Batch"}) {
    SCOPED_TRACE(type);
    m_forward.writes = 0;
    const bool batch = std::string(type) == "CORBA_Any_Batch";
    // Connecting the in-port alone makes it put its own object reference into the profile. That
    // reference is then given to the out-port as if it were some other peer's, which closes the
    // loop.
    RTC::ConnectorProfile bare = conn::profile(
        {in()}, {{"dataport.interface_type", type}, {"dataport.dataflow_type", "Push"}});
    ASSERT_FALSE(conn::connect(in(), bare).empty());
    const char* key = batch ? "dataport.corba_any_batch.inport_ref" : "dataport.corba_any.inport_ref";
    CORBA::Object_var self = NVUtil::findObject(bare.properties, key);
    RTC::ConnectorProfile loop = conn::profile(
        {out()}, {{"dataport.interface_type", type}, {"dataport.dataflow_type", "Push"}});
    conn::addObject(loop, key, self);
    const std::string id = conn::connect(out(), loop);
    ASSERT_FALSE(id.empty());

    m_out.write(sample(5));
    ASSERT_TRUE(m_out.flush(std::chrono::seconds(10)));
    // The sample reaches the in-port once; forwarded, it comes round to
    // the same connection on the same thread and is cut there.
    EXPECT_EQ(m_forward.writes.load(), 1);
    // The path of sample 5: out-port, in-port (one write), m_forward, out-port again, where the
    // same connection drops it. That gives one write and one drop.
    EXPECT_EQ(batchtest::stat(out(), id, "dropped.loop"), 1);
    EXPECT_EQ(out()->disconnect(id.c_str()), RTC::RTC_OK);
    // The connection that supplied the reference goes too, so the second interface type starts
    // with unconnected ports.
    EXPECT_EQ(in()->disconnect(bare.connector_id), RTC::RTC_OK);
  }
}

}  // namespace
