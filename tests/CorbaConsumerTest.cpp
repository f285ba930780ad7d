// The object-reference holder: what it keeps, in which form, and that every
// reference it takes is given back exactly once; and what the pull side
// writes of its peer's answers.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "OrbFixture.h"
#include "TransportTestSupport.h"
#include "dataport/port/CORBA_SeqUtil.h"
#include "dataport/corba/CorbaConsumer.h"
#include "dataport/corba/OutPortCorbaConsumer.h"

namespace {

using transporttest::ServedInPort;
using transporttest::ServedOutPort;
using transporttest::timedLong;
using RTC::TimedLong;

// Shows the typed form, which the consumers use directly.
class InPortHolder : public RTC::CorbaConsumer<RTC::InPortAny> {
 public:
  // Lends the held reference without duplicating it, so a look at the typed form does not change
  // the reference counts the tests compare. The caller must not release it.
  RTC::InPortAny_ptr typed() const { return m_typedObject.in(); }
};

// Sends one sample through the holder's typed form; true when `port` got it.
bool reaches(const InPortHolder& holder, ServedInPort& port) {
  if (CORBA::is_nil(holder.typed())) return false;
  const std::size_t before = port.servant().samples().size();
  CORBA::Any data;
  data <<= timedLong(1, 2, 3);
  holder.typed()->put(data);
  // Compares with the count from before the call, so one port can serve several checks: with 2
  // samples already there, only 3 passes.
  return port.servant().samples().size() == before + 1;
}

TEST(CorbaConsumer, NewHolderIsEmpty) {
  InPortHolder holder;
  EXPECT_TRUE(CORBA::is_nil(holder.getObject()));
  EXPECT_TRUE(CORBA::is_nil(holder.typed()));
  holder.releaseObject();
  EXPECT_TRUE(CORBA::is_nil(holder.getObject()));
  EXPECT_TRUE(CORBA::is_nil(holder.typed()));
}

TEST(CorbaConsumer, NilIsRefusedAndChangesNothing) {
  ServedInPort port;
  const int baseline = orbtest::objrefCount(port.ref());

  InPortHolder holder;
  EXPECT_FALSE(holder.setObject(CORBA::Object::_nil()));
  EXPECT_TRUE(CORBA::is_nil(holder.getObject()));
  EXPECT_TRUE(CORBA::is_nil(holder.typed()));

  ASSERT_TRUE(holder.setObject(port.ref()));
  EXPECT_FALSE(holder.setObject(CORBA::Object::_nil()));
  EXPECT_FALSE(holder.setObject(RTC::InPortAny::_nil()));
  EXPECT_TRUE(holder.getObject()->_is_equivalent(port.ref()));
  EXPECT_TRUE(reaches(holder, port));
  // Baseline plus 2 is one reference for the untyped form and one for the typed form; had a
  // refused nil dropped the binding, the count would be back at the baseline.
  EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline + 2);
}

TEST(CorbaConsumer, BindingTakesOneReferenceInEachFormAndRebindingKeepsIt) {
  ServedInPort port;
  const int baseline = orbtest::objrefCount(port.ref());
  {
    InPortHolder holder;
    EXPECT_TRUE(holder.setObject(port.ref()));
    EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline + 2);
    EXPECT_TRUE(holder.setObject(port.ref()));
    // Here the argument is the holder's own reference. It must stay valid until the new ones are
    // taken, and the unchanged count below also shows that getObject lends its reference and adds
    // none.
    EXPECT_TRUE(holder.setObject(holder.getObject()));
    EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline + 2);
    EXPECT_TRUE(reaches(holder, port));

    holder.releaseObject();
    EXPECT_TRUE(CORBA::is_nil(holder.getObject()));
    EXPECT_TRUE(CORBA::is_nil(holder.typed()));
    EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline);

    // Bound again on purpose, so that the end of the scope tests the destructor: without
    // releaseObject it must still give back both references.
    EXPECT_TRUE(holder.setObject(port.ref()));
  }
  EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline);
}

TEST(CorbaConsumer, RebindingReleasesTheFormerObject) {
  ServedInPort first;
  ServedInPort second;
  const int firstBaseline = orbtest::objrefCount(first.ref());
  const int secondBaseline = orbtest::objrefCount(second.ref());

  InPortHolder holder;
  ASSERT_TRUE(holder.setObject(first.ref()));
  ASSERT_TRUE(holder.setObject(second.ref()));
  // Both forms of the former binding must be gone. A holder that replaced only one of them would
  // leave the first count at its baseline plus 1.
  EXPECT_EQ(orbtest::objrefCount(first.ref()), firstBaseline);
  EXPECT_EQ(orbtest::objrefCount(second.ref()), secondBaseline + 2);
  EXPECT_TRUE(reaches(holder, second));
  EXPECT_TRUE(first.servant().samples().empty());
}

TEST(CorbaConsumer, ObjectOfAnotherInterfaceIsHeldUntypedOnly) {
  ServedInPort inPort;
  ServedOutPort outPort;
  const int inBaseline = orbtest::objrefCount(inPort.ref());
  const int outBaseline = orbtest::objrefCount(outPort.ref());

  InPortHolder holder;
  ASSERT_TRUE(holder.setObject(inPort.ref()));
  // False does not mean unchanged here. Unlike a nil, an object of another interface replaces the
  // former binding: its untyped form is kept, the typed form becomes nil and both references to
  // the old object are returned.
  EXPECT_FALSE(holder.setObject(outPort.ref()));
  EXPECT_TRUE(holder.getObject()->_is_equivalent(outPort.ref()));
  EXPECT_TRUE(CORBA::is_nil(holder.typed()));
  EXPECT_EQ(orbtest::objrefCount(inPort.ref()), inBaseline);
  EXPECT_EQ(orbtest::objrefCount(outPort.ref()), outBaseline + 1);

  holder.releaseObject();
  EXPECT_EQ(orbtest::objrefCount(outPort.ref()), outBaseline);
}

TEST(CorbaConsumer, NarrowingThatFailsLeavesBothFormsAsTheyWere) {
  ServedInPort port;
  InPortHolder holder;
  ASSERT_TRUE(holder.setObject(port.ref()));
  const int bound = orbtest::objrefCount(port.ref());

  CORBA::Object_var unreachable = transporttest::unreachableReference();
  // Narrowing raises instead of answering nil, so the holder has to narrow before it touches
  // either form. Storing the untyped one first would leave a new object beside the old typed form.
  EXPECT_THROW(holder.setObject(unreachable.in()), CORBA::SystemException);

  EXPECT_TRUE(holder.getObject()->_is_equivalent(port.ref()));
  EXPECT_TRUE(reaches(holder, port));
  EXPECT_EQ(orbtest::objrefCount(port.ref()), bound);
}

TEST(CorbaConsumer, CopyReachesThePeerWithoutTheUntypedForm) {
  ServedInPort port;
  const int baseline = orbtest::objrefCount(port.ref());
  {
    auto source = std::make_unique<InPortHolder>();
    ASSERT_TRUE(source->setObject(port.ref()));
    InPortHolder copy(*source);
    EXPECT_TRUE(CORBA::is_nil(copy.getObject()));
    // Two references belong to the source and one to the copy, which duplicates the typed form
    // only. Destroying the source below takes 2 away and leaves baseline plus 1.
    EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline + 3);

    source.reset();
    EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline + 1);
    EXPECT_TRUE(reaches(copy, port));

    const InPortHolder empty;
    InPortHolder emptyCopy(empty);
    EXPECT_TRUE(CORBA::is_nil(emptyCopy.getObject()));
    EXPECT_TRUE(CORBA::is_nil(emptyCopy.typed()));
  }
  EXPECT_EQ(orbtest::objrefCount(port.ref()), baseline);
}

// One answer of a pulled peer: a sample, or something that is not one.
struct Answer {
  enum class Kind { Sample, String, Raise } kind;
  TimedLong sample;
};

Answer gives(CORBA::ULong sec, CORBA::ULong nsec, CORBA::Long data) {
  return {Answer::Kind::Sample, timedLong(sec, nsec, data)};
}
// The all-zero sample is also what OutPortCorbaProvider answers when its buffer has nothing to
// read.
const Answer kNothing{Answer::Kind::Sample, timedLong(0, 0, 0)};
const Answer kString{Answer::Kind::String, {}};
const Answer kRaise{Answer::Kind::Raise, {}};

// A bare RTC::OutPortAny that answers its gets from a script, in order.
class ScriptedOutPort : public virtual POA_RTC::OutPortAny {
 public:
  void script(std::vector<Answer> answers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers = std::move(answers);
    m_next = 0;
  }

  // The ORB may run this on another thread than the test's, hence the lock. The returned Any
  // belongs to the caller.
  CORBA::Any* get() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_next >= m_answers.size()) throw CORBA::BAD_INV_ORDER();
    // The index moves on before the answer is made, so an answer that raises counts as answered
    // too. A get past the end raises above without moving it.
    const Answer& answer = m_answers[m_next++];
    // The _var owns the Any until _retn hands it over, so the raising case frees it as well.
    CORBA::Any_var result = new CORBA::Any;
    switch (answer.kind) {
      case Answer::Kind::Sample:
        result.inout() <<= answer.sample;
        break;
      case Answer::Kind::String:
        result.inout() <<= "not a sample";
        break;
      case Answer::Kind::Raise:
        throw CORBA::BAD_PARAM();
    }
    return result._retn();
  }

  std::size_t answered() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_next;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Answer> m_answers;
  std::size_t m_next = 0;
};

// The pull side writes a peer's answer only when it is a sample that is
// neither the all-zero one (the peer has nothing) nor the one written last
// (the peer has nothing new); whatever else a pull brings writes nothing.
TEST(OutPortCorbaConsumerPull, WritesOnlySamplesThatAreNewAndNotAllZero) {
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    std::vector<TimedLong> written;
  };
  const std::vector<Case> cases{
      {"distinct samples", {gives(1, 1, 1), gives(2, 2, 2), gives(3, 3, 3)},
       {timedLong(1, 1, 1), timedLong(2, 2, 2), timedLong(3, 3, 3)}},
      {"repeats of the last", {gives(1, 1, 1), gives(1, 1, 1), gives(2, 2, 2), gives(2, 2, 2)},
       {timedLong(1, 1, 1), timedLong(2, 2, 2)}},
      {"nothing yet, then a sample", {kNothing, kNothing, gives(4, 0, 9)}, {timedLong(4, 0, 9)}},
      {"only all-zero answers", {kNothing, kNothing, kNothing}, {}},
      {"nothing in between is no new sample", {gives(1, 1, 1), kNothing, gives(1, 1, 1)},
       {timedLong(1, 1, 1)}},
      {"an earlier sample again counts", {gives(1, 1, 1), gives(2, 2, 2), gives(1, 1, 1)},
       {timedLong(1, 1, 1), timedLong(2, 2, 2), timedLong(1, 1, 1)}},
      {"same value, new time stamp", {gives(1, 0, 5), gives(1, 1, 5), gives(2, 1, 5)},
       {timedLong(1, 0, 5), timedLong(1, 1, 5), timedLong(2, 1, 5)}},
      {"zero value with a time stamp", {gives(0, 1, 0), gives(1, 0, 0)},
       {timedLong(0, 1, 0), timedLong(1, 0, 0)}},
      {"value without a time stamp", {gives(0, 0, -1)}, {timedLong(0, 0, -1)}},
      {"failures and other types in between",
       {gives(1, 1, 1), kRaise, kString, gives(1, 1, 1), kString, gives(2, 2, 2)},
       {timedLong(1, 1, 1), timedLong(2, 2, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Peer, buffer and consumer are new for each case, because the consumer remembers the last
    // sample it wrote and would carry it into the next case.
    transporttest::Served<ScriptedOutPort, RTC::OutPortAny> peer;
    peer.servant().script(c.answers);
    transporttest::RecordingBuffer<TimedLong> buffer;
    RTC::OutPortCorbaConsumer<TimedLong> consumer(buffer);
    SDOPackage::NVList properties;
    CORBA_SeqUtil::push_back(properties,
                             NVUtil::newNV("dataport.corba_any.outport_ref", peer.ref()));
    ASSERT_TRUE(consumer.subscribeInterface(properties));
    // One pull for each answer. In the case with an all-zero answer between two equal samples, the
    // first pull writes (1,1,1), the second writes nothing and does not replace the remembered
    // sample, so the third is still a repeat. A failing get must not escape from pull.
    for (std::size_t i = 0; i < c.answers.size(); ++i) consumer.pull();
    // Shows that the missing writes come from refused answers and not from pulls that never
    // reached the peer.
    EXPECT_EQ(peer.servant().answered(), c.answers.size());
    EXPECT_EQ(buffer.written(), c.written);
  }
}

// Assignment would have to decide which reference to keep in which form;
// nothing needs it, so it does not exist.
static_assert(!std::is_copy_assignable<RTC::CorbaConsumerBase>::value);
// Checked apart from the base, because a derived class can declare an assignment of its own even
// when its base has none.
static_assert(!std::is_copy_assignable<RTC::CorbaConsumer<RTC::InPortAny>>::value);

}  // namespace
