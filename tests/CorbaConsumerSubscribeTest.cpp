// Binding the two consumers to peers from connection properties, and what
// their transfers do once bound.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "OrbFixture.h"
#include "TransportTestSupport.h"
#include "dataport/corba/InPortCorbaConsumer.h"
#include "dataport/corba/OutPortCorbaConsumer.h"

namespace {

using RTC::TimedLong;
using transporttest::RecordingBuffer;
using transporttest::ServedInPort;
using transporttest::ServedOutPort;
using transporttest::timedLong;

// Appends an entry whose Any holds `ptr` itself (a duplicate of that very
// reference), so that the references a consumer takes from the list show
// in the caller's count. Appending a copy of an entry would not: a copied
// Any may keep the reference in marshalled form.
template <class Ptr>
void appendReference(SDOPackage::NVList& list, const char* name, Ptr ptr) {
  const CORBA::ULong n = list.length();
  // Growing the sequence keeps the earlier entries, and the old length is the index of the new
  // one.
  list.length(n + 1);
  list[n].name = CORBA::string_dup(name);
  list[n].value <<= ptr;
}

// Name and value are both copied into the list, so the caller's strings need not outlive the call.
void appendString(SDOPackage::NVList& list, const char* name, const char* value) {
  const CORBA::ULong n = list.length();
  list.length(n + 1);
  list[n].name = CORBA::string_dup(name);
  list[n].value <<= value;
}

// Makes an entry whose value is neither a string nor an object, for the cases where a property has
// the wrong type.
void appendLong(SDOPackage::NVList& list, const char* name, CORBA::Long value) {
  const CORBA::ULong n = list.length();
  list.length(n + 1);
  list[n].name = CORBA::string_dup(name);
  list[n].value <<= value;
}

// What the in-port consumer (push) and the out-port consumer (pull) are
// each bound to, and one transfer through each.
struct PushKind {
  using Consumer = RTC::InPortCorbaConsumer<TimedLong>;
  using Peer = ServedInPort;    // what it delivers to
  using Other = ServedOutPort;  // an object of the other interface
  static constexpr const char* kKey = "dataport.corba_any.inport_ref";

  // One push of a new sample; true when `peer` received exactly it.
  static bool reaches(Consumer& consumer, RecordingBuffer<TimedLong>& buffer, Peer& peer) {
    // Taken first so that samples from earlier transfers do not count; only the difference made by
    // this push is judged.
    const std::size_t before = peer.servant().samples().size();
    // Numbered after the writes so far, so each call sends a value the buffer has not held before
    // from here: an empty buffer gives sample(1), the next call sample(2). A stale sample sent
    // again would not compare equal.
    const TimedLong sample = porttest::sample(static_cast<CORBA::Long>(buffer.writeCount() + 1));
    buffer.write(sample);
    consumer.push();
    const std::vector<TimedLong> got = peer.servant().samples();
    // Exactly one more, and equal in every field: a sample sent twice fails as surely as none at
    // all.
    return got.size() == before + 1 && got.back() == sample;
  }
};

struct PullKind {
  using Consumer = RTC::OutPortCorbaConsumer<TimedLong>;
  using Peer = ServedOutPort;
  using Other = ServedInPort;
  static constexpr const char* kKey = "dataport.corba_any.outport_ref";

  // One pull; true when it asked `peer` and wrote exactly its answer.
  static bool reaches(Consumer& consumer, RecordingBuffer<TimedLong>& buffer, Peer& peer) {
    // The peer's answers are numbered by its calls, so the answer expected below is worked out
    // from this count. That holds for a peer built without a start value, whose first answer is
    // sample(1).
    const int before = peer.servant().calls();
    const std::size_t written = buffer.writeCount();
    consumer.pull();
    // Returning early here also keeps back() below from being called on an empty list.
    if (peer.servant().calls() != before + 1 || buffer.writeCount() != written + 1) return false;
    return buffer.written().back() == porttest::sample(before + 1);
  }
};

template <class Kind>
SDOPackage::NVList validProperties(typename Kind::Peer& peer) {
  // Serves both kinds. The "Push" entry is required by the in-port consumer and makes no
  // difference to the out-port consumer, as the table of cases shows.
  SDOPackage::NVList list;
  appendString(list, "dataport.dataflow_type", "Push");
  appendReference(list, Kind::kKey, peer.ref());
  return list;
}

enum class Flow { Absent, Push, Pull, NotAString };
enum class Ref { Absent, Valid, String, Long, Nil, OtherInterface, Unreachable };
// Refused means that subscribing returns false; Raises means that a CORBA::SystemException leaves
// the call.
enum class Outcome { Bound, Refused, Raises };

// One property list, described by its two entries, with the outcome for each consumer. The columns
// differ only where the reference is valid and the data flow is not a push.
struct SubscribeCase {
  const char* name;
  Flow flow;
  Ref ref;
  Outcome push;  // the in-port consumer, which needs a push data flow
  Outcome pull;  // the out-port consumer, which ignores the data flow
};

// An unreachable reference raises where a wrong one is refused: when the reference does not tell
// its interface, narrowing has to ask the object itself, and that call fails. The row gives a push
// data flow so that the in-port consumer gets as far as the reference.
const SubscribeCase kSubscribeCases[] = {
    {"no entries", Flow::Absent, Ref::Absent, Outcome::Refused, Outcome::Refused},
    {"push data flow without reference", Flow::Push, Ref::Absent, Outcome::Refused,
     Outcome::Refused},
    {"reference without data flow", Flow::Absent, Ref::Valid, Outcome::Refused, Outcome::Bound},
    {"pull data flow", Flow::Pull, Ref::Valid, Outcome::Refused, Outcome::Bound},
    {"data flow that is not a string", Flow::NotAString, Ref::Valid, Outcome::Refused,
     Outcome::Bound},
    {"string where the reference belongs", Flow::Push, Ref::String, Outcome::Refused,
     Outcome::Refused},
    {"long where the reference belongs", Flow::Push, Ref::Long, Outcome::Refused, Outcome::Refused},
    {"nil reference", Flow::Push, Ref::Nil, Outcome::Refused, Outcome::Refused},
    {"reference of the other interface", Flow::Push, Ref::OtherInterface, Outcome::Refused,
     Outcome::Refused},
    {"unreachable reference of unknown interface", Flow::Push, Ref::Unreachable, Outcome::Raises,
     Outcome::Raises},
    {"valid", Flow::Push, Ref::Valid, Outcome::Bound, Outcome::Bound},
};

template <class Kind>
class ConsumerSubscribe : public ::testing::Test {};
using Kinds = ::testing::Types<PushKind, PullKind>;
class KindNames {
 public:
  // Called by GoogleTest for each type in the list to name its tests. Whatever is not PushKind is
  // named as the out-port consumer, so a third kind would need a branch of its own.
  template <class T>
  static std::string GetName(int) {
    return std::is_same<T, PushKind>::value ? "InPortConsumer" : "OutPortConsumer";
  }
};
TYPED_TEST_SUITE(ConsumerSubscribe, Kinds, KindNames);

// Each case starts from a consumer already bound to `earlier` and offers it a second list. This
// way a refusal has something to damage, and the test can see whether the old binding survived it.
TYPED_TEST(ConsumerSubscribe, TableOfPropertyLists) {
  using Kind = TypeParam;
  for (const SubscribeCase& c : kSubscribeCases) {
    SCOPED_TRACE(c.name);
    const Outcome expected = std::is_same<Kind, PushKind>::value ? c.push : c.pull;

    // The buffer and the peers are declared outside the inner block, so they outlive the consumer
    // and their reference counts can be read once more after its end.
    RecordingBuffer<TimedLong> buffer;
    typename Kind::Peer earlier;
    typename Kind::Peer candidate;
    typename Kind::Other other;
    // Counted before there is a consumer, so every later difference is what the consumer holds.
    const int earlierBaseline = orbtest::objrefCount(earlier.ref());
    const int candidateBaseline = orbtest::objrefCount(candidate.ref());
    const int otherBaseline = orbtest::objrefCount(other.ref());
    {
      typename Kind::Consumer consumer(buffer);
      // The list is a temporary and is gone after this statement, so the references its entries
      // held do not show in the counts below.
      ASSERT_TRUE(consumer.subscribeInterface(validProperties<Kind>(earlier)));

      {
        // Kept in a block of its own for the same reason: the list holds a reference to the
        // candidate or to the other object, and it has to be gone before the counts are compared.
        SDOPackage::NVList list;
        if (c.flow == Flow::Push) appendString(list, "dataport.dataflow_type", "Push");
        if (c.flow == Flow::Pull) appendString(list, "dataport.dataflow_type", "Pull");
        if (c.flow == Flow::NotAString) appendLong(list, "dataport.dataflow_type", 1);
        CORBA::Object_var unreachable = transporttest::unreachableReference();
        switch (c.ref) {
          case Ref::Absent:
            break;
          case Ref::Valid:
            appendReference(list, Kind::kKey, candidate.ref());
            break;
          case Ref::String:
            // The value begins like an object reference in string form, but it is still a string
            // and is not to be converted into an object.
            appendString(list, Kind::kKey, "IOR:00");
            break;
          case Ref::Long:
            appendLong(list, Kind::kKey, 7);
            break;
          case Ref::Nil:
            appendReference(list, Kind::kKey, CORBA::Object::_nil());
            break;
          case Ref::OtherInterface:
            appendReference(list, Kind::kKey, other.ref());
            break;
          case Ref::Unreachable:
            appendReference(list, Kind::kKey, unreachable.in());
            // Passed without giving up ownership; `unreachable` still releases its reference at
            // the end of the block.
            break;
        }

        switch (expected) {
          case Outcome::Bound:
            EXPECT_TRUE(consumer.subscribeInterface(list));
            break;
          case Outcome::Refused:
            EXPECT_FALSE(consumer.subscribeInterface(list));
            break;
          case Outcome::Raises:
            EXPECT_THROW(consumer.subscribeInterface(list), CORBA::SystemException);
            break;
        }
      }

      // A subscription that binds replaces the earlier peer; any other keeps
      // it, in both forms and with no reference gained or lost.
      const bool rebound = expected == Outcome::Bound;
      // After a refusal or an exception the expected peer is still `earlier`; only a successful
      // subscription moves on to `candidate`.
      typename Kind::Peer& expectedPeer = rebound ? candidate : earlier;
      typename Kind::Peer& otherPeer = rebound ? earlier : candidate;
      EXPECT_TRUE(consumer.getObject()->_is_equivalent(expectedPeer.ref()));
      EXPECT_TRUE(Kind::reaches(consumer, buffer, expectedPeer));
      // This transfer does take place, but at the expected peer, so the other one must see nothing
      // of it.
      EXPECT_FALSE(Kind::reaches(consumer, buffer, otherPeer));
      // A bound consumer accounts for two references to its peer, the plain object and the
      // narrowed interface. After rebinding the counts are +0 for `earlier` and +2 for
      // `candidate`; otherwise they are +2 and +0. A leak on a refused path would show as an extra
      // one.
      EXPECT_EQ(orbtest::objrefCount(earlier.ref()), earlierBaseline + (rebound ? 0 : 2));
      EXPECT_EQ(orbtest::objrefCount(candidate.ref()), candidateBaseline + (rebound ? 2 : 0));
      EXPECT_EQ(orbtest::objrefCount(other.ref()), otherBaseline);
    }
    // The consumer's end gives back what it held.
    EXPECT_EQ(orbtest::objrefCount(earlier.ref()), earlierBaseline);
    EXPECT_EQ(orbtest::objrefCount(candidate.ref()), candidateBaseline);
  }
}

using PushConsumer = PushKind::Consumer;
using PullConsumer = PullKind::Consumer;

TEST(InPortCorbaConsumer, UnboundPushSendsNothingAndLeavesTheBufferAlone) {
  RecordingBuffer<TimedLong> buffer;
  PushConsumer consumer(buffer);
  buffer.write(timedLong(1, 2, 3));
  EXPECT_NO_THROW(consumer.push());
  // Not even a read is allowed: the sample has to stay available for when the consumer is bound.
  EXPECT_EQ(buffer.reads(), 0);
  EXPECT_FALSE(buffer.isEmpty());
}

TEST(InPortCorbaConsumer, EachSampleIsSentOnceAndNothingBeforeTheFirstWrite) {
  RecordingBuffer<TimedLong> buffer;
  ServedInPort peer;
  PushConsumer consumer(buffer);
  ASSERT_TRUE(consumer.subscribeInterface(validProperties<PushKind>(peer)));
  consumer.push();  // nothing written yet: nothing to send
  buffer.write(timedLong(1, 1, 1));
  consumer.push();
  consumer.push();  // woken again for a sample it already sent
  buffer.write(timedLong(2, 2, 2));
  buffer.write(timedLong(3, 3, 3));
  consumer.push();  // the newest only
  // Sample 2 is missing on purpose. It was replaced by 3 before the next push, and a push sends
  // the latest sample, not a backlog.
  const std::vector<TimedLong> expected{timedLong(1, 1, 1), timedLong(3, 3, 3)};
  EXPECT_EQ(peer.servant().samples(), expected);
}

TEST(InPortCorbaConsumer, EverySubscriberOfOneBufferGetsTheNewSample) {
  RecordingBuffer<TimedLong> buffer;
  ServedInPort first;
  ServedInPort second;
  // Both consumers read the same buffer, so each has to judge for itself what it has already sent.
  // Were that noted in the buffer, the first push would use the sample up and the second peer
  // would get nothing.
  PushConsumer toFirst(buffer);
  PushConsumer toSecond(buffer);
  ASSERT_TRUE(toFirst.subscribeInterface(validProperties<PushKind>(first)));
  ASSERT_TRUE(toSecond.subscribeInterface(validProperties<PushKind>(second)));

  // One write, one notification, one push per connection.
  buffer.write(timedLong(5, 7, 42));
  toFirst.push();
  toSecond.push();

  const std::vector<TimedLong> expected{timedLong(5, 7, 42)};
  EXPECT_EQ(first.servant().samples(), expected);
  EXPECT_EQ(second.servant().samples(), expected);
}

TEST(InPortCorbaConsumer, PushToAFailingPeerReturnsAndTheNextOneGoesThrough) {
  RecordingBuffer<TimedLong> buffer;
  ServedInPort peer;
  PushConsumer consumer(buffer);
  ASSERT_TRUE(consumer.subscribeInterface(validProperties<PushKind>(peer)));

  peer.servant().setFailing(true);
  buffer.write(timedLong(1, 1, 1));
  // The peer's exception has to end inside push(), which gives its caller no sign of the failure.
  EXPECT_NO_THROW(consumer.push());
  peer.servant().setFailing(false);
  buffer.write(timedLong(2, 2, 2));
  consumer.push();

  // Only the second sample is there: the one lost to the failure is not made up for later.
  EXPECT_EQ(peer.servant().samples(), std::vector<TimedLong>{timedLong(2, 2, 2)});
}

TEST(InPortCorbaConsumer, PushAfterThePeerIsGoneReturns) {
  RecordingBuffer<TimedLong> buffer;
  // Held by pointer so that the peer can be ended in the middle of the test while the consumer
  // still refers to it.
  auto gone = std::make_unique<ServedInPort>();
  ServedInPort next;
  PushConsumer consumer(buffer);
  ASSERT_TRUE(consumer.subscribeInterface(validProperties<PushKind>(*gone)));
  gone.reset();

  buffer.write(timedLong(1, 1, 1));
  EXPECT_NO_THROW(consumer.push());

  // A failed push must not leave the consumer unusable; it can be bound to another peer and
  // delivers there.
  ASSERT_TRUE(consumer.subscribeInterface(validProperties<PushKind>(next)));
  EXPECT_TRUE(PushKind::reaches(consumer, buffer, next));
}

TEST(InPortCorbaConsumer, CloneDeliversToTheSamePeerAfterTheOriginalIsGone) {
  RecordingBuffer<TimedLong> buffer;
  ServedInPort peer;
  const int baseline = orbtest::objrefCount(peer.ref());
  {
    auto original = std::make_unique<PushConsumer>(buffer);
    ASSERT_TRUE(original->subscribeInterface(validProperties<PushKind>(peer)));
    // The caller owns what clone() returns, hence the unique_ptr.
    std::unique_ptr<RTC::InPortConsumer> clone(original->clone());
    // clone() returns the base interface, whereas getObject() and the transfer check are used on
    // the concrete consumer.
    auto* typed = dynamic_cast<PushConsumer*>(clone.get());
    ASSERT_NE(typed, nullptr);
    // The clone takes over only the narrowed reference it delivers through; the plain object stays
    // nil. This is why the count below is one above the baseline, where a consumer bound by
    // subscribing adds two.
    EXPECT_TRUE(CORBA::is_nil(typed->getObject()));

    // The original goes first, so the delivery below rests on the clone's own reference. The clone
    // also has to read from the same buffer, since the new sample is written there.
    original.reset();
    EXPECT_EQ(orbtest::objrefCount(peer.ref()), baseline + 1);
    EXPECT_TRUE(PushKind::reaches(*typed, buffer, peer));
  }
  EXPECT_EQ(orbtest::objrefCount(peer.ref()), baseline);
}

// Differs from the out-port consumer, which lets go of its peer when the list names the bound
// object. Here the very list used for subscribing is given back and delivery goes on.
TEST(InPortCorbaConsumer, UnsubscribeKeepsThePeer) {
  RecordingBuffer<TimedLong> buffer;
  ServedInPort peer;
  PushConsumer consumer(buffer);
  const SDOPackage::NVList properties = validProperties<PushKind>(peer);
  ASSERT_TRUE(consumer.subscribeInterface(properties));
  consumer.unsubscribeInterface(properties);
  EXPECT_TRUE(PushKind::reaches(consumer, buffer, peer));
}

TEST(OutPortCorbaConsumer, UnboundPullWritesNothing) {
  RecordingBuffer<TimedLong> buffer;
  PullConsumer consumer(buffer);
  EXPECT_NO_THROW(consumer.pull());
  EXPECT_EQ(buffer.writeCount(), 0u);
}

TEST(OutPortCorbaConsumer, EachPullWritesExactlyThePeersAnswer) {
  RecordingBuffer<TimedLong> buffer;
  // The start value moves the numbering: the first answer is sample(101) and not sample(1), so the
  // expected samples are 101, 102 and 103.
  ServedOutPort peer(100);
  PullConsumer consumer(buffer);
  ASSERT_TRUE(consumer.subscribeInterface(validProperties<PullKind>(peer)));
  for (int i = 0; i < 3; ++i) consumer.pull();
  const std::vector<TimedLong> expected{porttest::sample(101), porttest::sample(102),
                                        porttest::sample(103)};
  EXPECT_EQ(buffer.written(), expected);
}

// Two ways for the peer to fail the consumer after a proper subscription: an answer of the wrong
// type and an exception. Neither may reach the caller or the buffer.
TEST(OutPortCorbaConsumer, PullOfAnythingButASampleWritesNothing) {
  struct Case {
    const char* name;
    transporttest::CountingOutPort::Answer answer;
  };
  for (const Case c : {Case{"string", transporttest::CountingOutPort::Answer::String},
                       Case{"exception", transporttest::CountingOutPort::Answer::Raise}}) {
    SCOPED_TRACE(c.name);
    RecordingBuffer<TimedLong> buffer;
    ServedOutPort peer;
    PullConsumer consumer(buffer);
    ASSERT_TRUE(consumer.subscribeInterface(validProperties<PullKind>(peer)));
    peer.servant().setAnswer(c.answer);
    EXPECT_NO_THROW(consumer.pull());
    // Shows that the peer was really asked, so the untouched buffer is due to the answer and not
    // to a call that was never made.
    EXPECT_EQ(peer.servant().calls(), 1);
    EXPECT_EQ(buffer.writeCount(), 0u);
  }
}

TEST(OutPortCorbaConsumer, PullAfterThePeerIsGoneKeepsTheBuffer) {
  RecordingBuffer<TimedLong> buffer;
  auto peer = std::make_unique<ServedOutPort>();
  PullConsumer consumer(buffer);
  ASSERT_TRUE(consumer.subscribeInterface(validProperties<PullKind>(*peer)));
  consumer.pull();
  peer.reset();
  EXPECT_NO_THROW(consumer.pull());
  // The sample from before the peer ended remains the only one: the failed pull neither adds an
  // empty sample nor writes the old one again.
  EXPECT_EQ(buffer.written(), std::vector<TimedLong>{porttest::sample(1)});
}

// Unsubscribing has effect only when the list holds a reference to the object the consumer is
// bound to. A list that names another peer, nothing or a string leaves the binding in place.
TEST(OutPortCorbaConsumer, UnsubscribeLetsGoOnlyOfTheBoundObject) {
  enum class Names { Bound, OtherPeer, Nothing, AString };
  struct Case {
    const char* name;
    Names names;
    bool letsGo;
  };
  const Case cases[] = {{"the bound object", Names::Bound, true},
                        {"another peer", Names::OtherPeer, false},
                        {"no entry", Names::Nothing, false},
                        {"a string", Names::AString, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBuffer<TimedLong> buffer;
    ServedOutPort peer;
    ServedOutPort otherPeer;
    const int baseline = orbtest::objrefCount(peer.ref());
    PullConsumer consumer(buffer);
    ASSERT_TRUE(consumer.subscribeInterface(validProperties<PullKind>(peer)));

    // Stays empty for the case without an entry; the other three fill it below.
    SDOPackage::NVList list;
    if (c.names == Names::Bound) list = validProperties<PullKind>(peer);
    if (c.names == Names::OtherPeer) list = validProperties<PullKind>(otherPeer);
    if (c.names == Names::AString) appendString(list, PullKind::kKey, "x");
    consumer.unsubscribeInterface(list);

    if (c.letsGo) {
      EXPECT_TRUE(CORBA::is_nil(consumer.getObject()));
      // Back at the baseline means that both references are gone, the plain object and the
      // narrowed one.
      EXPECT_EQ(orbtest::objrefCount(peer.ref()), baseline);
      // A pull after letting go behaves as on a consumer that was never bound: the peer is still
      // being served, yet it gets no call.
      consumer.pull();
      EXPECT_EQ(peer.servant().calls(), 0);
    } else {
      EXPECT_TRUE(PullKind::reaches(consumer, buffer, peer));
    }
  }
}

TEST(OutPortCorbaConsumer, UnsubscribeOfAnUnboundConsumerChangesNothing) {
  RecordingBuffer<TimedLong> buffer;
  ServedOutPort peer;
  PullConsumer consumer(buffer);
  // The list names a valid peer, but unsubscribing must not bind to it either: the object stays
  // nil and the pull below writes nothing.
  EXPECT_NO_THROW(consumer.unsubscribeInterface(validProperties<PullKind>(peer)));
  EXPECT_TRUE(CORBA::is_nil(consumer.getObject()));
  consumer.pull();
  EXPECT_EQ(buffer.writeCount(), 0u);
}

}  // namespace
