// The two servants: what they describe and publish, what put and get do with
// the buffer, and how they leave the POA.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OrbFixture.h"
#include "TransportTestSupport.h"
#include "dataport/port/CORBA_SeqUtil.h"
#include "dataport/corba/InPortCorbaProvider.h"
#include "dataport/port/NVUtil.h"
#include "dataport/corba/OutPortCorbaProvider.h"

namespace {

using RTC::TimedLong;
using transporttest::RecordingBuffer;
using transporttest::timedLong;

using InProvider = RTC::InPortCorbaProvider<TimedLong>;
using OutProvider = RTC::OutPortCorbaProvider<TimedLong>;

// A value that is not a string gives a marker text instead of a failure, so that two lists can be
// compared entry by entry whatever they hold. The text is copied, since the Any keeps the one it
// lends.
std::string stringAt(const SDOPackage::NVList& list, CORBA::ULong index) {
  const char* text = nullptr;
  if (!(list[index].value >>= text)) return "<not a string>";
  return text;
}

SDOPackage::NVList asking(const char* interfaceType) {
  SDOPackage::NVList list;
  CORBA_SeqUtil::push_back(list, NVUtil::newNV("dataport.interface_type", interfaceType));
  return list;
}

// The reference a provider hands to connections that ask for "CORBA_Any".
template <class Interface, class Provider>
typename Interface::_var_type publishedReference(Provider& provider, const char* key) {
  SDOPackage::NVList list = asking("CORBA_Any");
  provider.publishInterface(list);
  CORBA::Object_var obj = NVUtil::findObject(list, key);
  return Interface::_narrow(obj.in());
}

// The overloads pick the interface and key by provider type. Providers derived from either one,
// such as Counted, bind to them through their base.
RTC::InPortAny_var referenceOf(InProvider& provider) {
  return publishedReference<RTC::InPortAny>(provider, "dataport.corba_any.inport_ref");
}
RTC::OutPortAny_var referenceOf(OutProvider& provider) {
  return publishedReference<RTC::OutPortAny>(provider, "dataport.corba_any.outport_ref");
}

// The servant that the root POA runs for `ref`.
PortableServer::ServantBase* servantOf(CORBA::Object_ptr ref) {
  PortableServer::ServantBase* servant = orbtest::rootPoa()->reference_to_servant(ref);
  servant->_remove_ref();  // reference_to_servant added one; the POA keeps its own
  return servant;
}

// Creates providers the only way they may be made, and releases them.
template <class Provider>
class Released {
 public:
  explicit Released(RTC::BufferBase<TimedLong>& buffer) : m_provider(new Provider(buffer)) {}
  // The tests declare the buffer before this object, so the provider is released before the buffer
  // it works on is destroyed.
  ~Released() {
    if (m_provider != nullptr) m_provider->release();
  }
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;

  Provider& operator*() { return *m_provider; }
  Provider* operator->() { return m_provider; }

 private:
  Provider* m_provider;
};

void expectAttributes(const SDOPackage::NVList& profile, const char* subscriptionType) {
  ASSERT_EQ(profile.length(), 4u);
  const char* names[] = {"dataport.data_type", "dataport.interface_type", "dataport.dataflow_type",
                         "dataport.subscription_type"};
  const char* values[] = {"TimedLong", "CORBA_Any", "Push, Pull", subscriptionType};
  for (CORBA::ULong i = 0; i < 4; ++i) {
    EXPECT_STREQ(static_cast<const char*>(profile[i].name), names[i]);
    EXPECT_EQ(stringAt(profile, i), values[i]);
  }
}

TEST(InPortCorbaProvider, DescribesItselfAndIsActiveUnderItsOwnReference) {
  RecordingBuffer<TimedLong> buffer;
  Released<InProvider> provider(buffer);

  EXPECT_EQ(provider->dataType(), "TimedLong");
  EXPECT_EQ(provider->interfaceType(), "CORBA_Any");
  EXPECT_EQ(provider->dataFlowType(), "Push, Pull");
  EXPECT_EQ(provider->subscriptionType(), "Any");

  SDOPackage::NVList profile;
  provider->publishInterfaceProfile(profile);
  expectAttributes(profile, "Any");

  RTC::InPortAny_var ref = referenceOf(*provider);
  ASSERT_FALSE(CORBA::is_nil(ref.in()));
  // The cast brings the provider's address to its ServantBase part, which is what the POA hands
  // back, so equal pointers mean the same servant.
  EXPECT_EQ(servantOf(ref.in()), static_cast<PortableServer::ServantBase*>(&*provider));
}

TEST(OutPortCorbaProvider, DescribesItselfAndCarriesItsReferenceEntry) {
  RecordingBuffer<TimedLong> buffer;
  Released<OutProvider> provider(buffer);

  EXPECT_EQ(provider->dataType(), "TimedLong");
  EXPECT_EQ(provider->interfaceType(), "CORBA_Any");
  EXPECT_EQ(provider->dataFlowType(), "Push, Pull");
  EXPECT_EQ(provider->subscriptionType(), "Flush, New, Periodic");

  SDOPackage::NVList profile;
  provider->publishInterfaceProfile(profile);
  expectAttributes(profile, "Flush, New, Periodic");

  // Its own list holds the reference entry and nothing else, so that is
  // exactly what a connection gains.
  SDOPackage::NVList list = asking("CORBA_Any");
  provider->publishInterface(list);
  ASSERT_EQ(list.length(), 2u);
  EXPECT_STREQ(static_cast<const char*>(list[1].name), "dataport.corba_any.outport_ref");
  RTC::OutPortAny_var ref = referenceOf(*provider);
  ASSERT_FALSE(CORBA::is_nil(ref.in()));
  EXPECT_EQ(servantOf(ref.in()), static_cast<PortableServer::ServantBase*>(&*provider));
}

struct PutCase {
  const char* name;
  std::function<void(CORBA::Any&)> fill;
  // Whether the buffer must then hold exactly the one sample `good`; otherwise it must stay empty.
  bool writes;
};

TEST(InPortCorbaProvider, PutWritesExactlyTheSamplesItCarriesAndDropsEverythingElse) {
  const TimedLong good = timedLong(5, 7, 42);
  const std::vector<PutCase> cases = {
      {"TimedLong", [&](CORBA::Any& a) { a <<= good; }, true},
      {"empty Any", [](CORBA::Any&) {}, false},
      {"string", [](CORBA::Any& a) { a <<= "5 7 42"; }, false},
      {"long", [](CORBA::Any& a) { a <<= CORBA::Long(42); }, false},
      {"RTC::Time",
       [](CORBA::Any& a) {
         // Has the 5 and 7 of `good` but another type: the type decides, not matching numbers.
         RTC::Time t;
         t.sec = 5;
         t.nsec = 7;
         a <<= t;
       },
       false},
      {"Any holding a TimedLong Any",
       [&](CORBA::Any& a) {
         CORBA::Any inner;
         inner <<= good;
         a <<= inner;
       },
       false},
  };

  for (const PutCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBuffer<TimedLong> buffer;
    Released<InProvider> provider(buffer);
    RTC::InPortAny_var ref = referenceOf(*provider);
    CORBA::Any data;
    c.fill(data);

    // What is dropped is dropped silently: the sender sees no exception, so it cannot tell a
    // refused Any from a written one.
    EXPECT_NO_THROW(ref->put(data));

    const std::vector<TimedLong> expected =
        c.writes ? std::vector<TimedLong>{good} : std::vector<TimedLong>{};
    EXPECT_EQ(buffer.written(), expected);
  }
}

TEST(OutPortCorbaProvider, GetTakesTheNewestSample) {
  RecordingBuffer<TimedLong> buffer;
  Released<OutProvider> provider(buffer);
  RTC::OutPortAny_var ref = referenceOf(*provider);
  buffer.write(timedLong(5, 7, 42));

  CORBA::Any_var data = ref->get();
  // Points into the Any that `data` owns, so it is valid only as long as `data` is.
  const TimedLong* sample = nullptr;
  ASSERT_TRUE(data.in() >>= sample);
  EXPECT_EQ(*sample, timedLong(5, 7, 42));
  EXPECT_EQ(buffer.reads(), 1);
  EXPECT_TRUE(buffer.isEmpty());
}

TEST(OutPortCorbaProvider, GetWithNothingToReadAnswersTheZeroSample) {
  RecordingBuffer<TimedLong> buffer;
  Released<OutProvider> provider(buffer);
  RTC::OutPortAny_var ref = referenceOf(*provider);

  // Repeated to show that an empty buffer is not an error that sticks: each get tries the buffer
  // again, giving 3 reads, and each answers a full TimedLong that the pull side takes as nothing
  // to write.
  for (int i = 0; i < 3; ++i) {
    CORBA::Any_var data = ref->get();
    const TimedLong* sample = nullptr;
    ASSERT_TRUE(data.in() >>= sample);
    EXPECT_EQ(*sample, timedLong(0, 0, 0));
  }
  EXPECT_EQ(buffer.reads(), 3);
}

TEST(OutPortCorbaProvider, EveryGetAnswersAnAnyOfItsOwn) {
  RecordingBuffer<TimedLong> buffer;
  Released<OutProvider> provider(buffer);
  buffer.write(timedLong(1, 1, 1));
  // Called on the servant itself, so this is the very Any that get made, and the test has to
  // delete it.
  CORBA::Any* first = provider->get();
  buffer.write(timedLong(2, 2, 2));
  CORBA::Any_var second = provider->get();
  // Both are still alive here, so different addresses prove two objects. After the delete an
  // address could be used again and the comparison would prove nothing.
  ASSERT_NE(first, second.operator->());
  delete first;

  const TimedLong* sample = nullptr;
  ASSERT_TRUE(second.in() >>= sample);
  EXPECT_EQ(*sample, timedLong(2, 2, 2));
}

struct PublishCase {
  const char* name;
  std::function<void(SDOPackage::NVList&)> fill;
  bool publishes;
};

TEST(InPortCorbaProvider, PublishesItsReferenceOnlyWhenAskedForCorbaAny) {
  const std::vector<PublishCase> cases = {
      {"empty list", [](SDOPackage::NVList&) {}, false},
      {"no interface type",
       [](SDOPackage::NVList& l) {
         CORBA_SeqUtil::push_back(l, NVUtil::newNV("dataport.dataflow_type", "Push"));
       },
       false},
      {"other interface type",
       [](SDOPackage::NVList& l) {
         CORBA_SeqUtil::push_back(l, NVUtil::newNV("dataport.interface_type", "CORBA_Ref"));
       },
       false},
      {"interface type not a string",
       [](SDOPackage::NVList& l) {
         CORBA_SeqUtil::push_back(l, NVUtil::newNV("dataport.interface_type", CORBA::Long(1)));
       },
       false},
      {"CORBA_Any among three entries",
       [](SDOPackage::NVList& l) {
         CORBA_SeqUtil::push_back(l, NVUtil::newNV("dataport.dataflow_type", "Push"));
         // Placed second of three, so that the entry has to be found by its name and not by its
         // position.
         CORBA_SeqUtil::push_back(l, NVUtil::newNV("dataport.interface_type", "CORBA_Any"));
         CORBA_SeqUtil::push_back(l, NVUtil::newNV("dataport.subscription_type", "Flush"));
       },
       true},
  };

  RecordingBuffer<TimedLong> buffer;
  Released<InProvider> provider(buffer);
  for (const PublishCase& c : cases) {
    SCOPED_TRACE(c.name);
    SDOPackage::NVList original;
    c.fill(original);
    SDOPackage::NVList list(original);

    provider->publishInterface(list);

    // An entry is added only for the last case, where 3 becomes 4; the others keep their length,
    // the empty list included.
    ASSERT_EQ(list.length(), original.length() + (c.publishes ? 1 : 0));
    for (CORBA::ULong i = 0; i < original.length(); ++i) {
      EXPECT_STREQ(static_cast<const char*>(list[i].name),
                   static_cast<const char*>(original[i].name));
      EXPECT_EQ(stringAt(list, i), stringAt(original, i));
    }
    if (!c.publishes) continue;
    const CORBA::ULong last = list.length() - 1;
    EXPECT_STREQ(static_cast<const char*>(list[last].name), "dataport.corba_any.inport_ref");
    // Extraction lends the reference and leaves it with the list's Any, so it must not be released
    // here.
    RTC::InPortAny_ptr published = RTC::InPortAny::_nil();
    ASSERT_TRUE(list[last].value >>= published);
    EXPECT_EQ(servantOf(published), static_cast<PortableServer::ServantBase*>(&*provider));
  }
}

TEST(InPortCorbaProvider, PublishingTwiceAppendsTwiceAndLeavesNoReferenceBehind) {
  RecordingBuffer<TimedLong> buffer;
  Released<InProvider> provider(buffer);
  RTC::InPortAny_var self = provider->_this();
  const int before = orbtest::objrefCount(self.in());
  {
    SDOPackage::NVList list = asking("CORBA_Any");
    provider->publishInterface(list);
    provider->publishInterface(list);
    // The asking entry plus one for each call, 1 + 1 + 1: a second publish appends again instead
    // of replacing the first entry.
    ASSERT_EQ(list.length(), 3u);
    EXPECT_STREQ(static_cast<const char*>(list[1].name), "dataport.corba_any.inport_ref");
    EXPECT_STREQ(static_cast<const char*>(list[2].name), "dataport.corba_any.inport_ref");
  }
  EXPECT_EQ(orbtest::objrefCount(self.in()), before);
}

// Counts how many providers of a kind have been destroyed.
template <class Base>
class Counted : public Base {
 public:
  Counted(RTC::BufferBase<TimedLong>& buffer, std::atomic<int>& destroyed)
      : Base(buffer), m_destroyed(destroyed) {}
  // The counter belongs to the test and must outlive the provider. It is atomic because the last
  // reference may be dropped on another thread, as in the test with a separate releaser.
  ~Counted() override { ++m_destroyed; }

 private:
  std::atomic<int>& m_destroyed;
};

// Runs the same lifecycle cases over both providers.
struct InKind {
  using Provider = InProvider;
  using Interface = RTC::InPortAny;
  using Ref = RTC::InPortAny_var;
  static void call(const Ref& ref) {
    CORBA::Any data;
    data <<= timedLong(9, 9, 9);
    ref->put(data);
  }
  // Calls that reached the buffer.
  static std::size_t served(const RecordingBuffer<TimedLong>& buffer) {
    return buffer.writeCount();
  }
};
struct OutKind {
  using Provider = OutProvider;
  using Interface = RTC::OutPortAny;
  using Ref = RTC::OutPortAny_var;
  static void call(const Ref& ref) { CORBA::Any_var data = ref->get(); }
  // The buffer is left empty in these tests, yet each get still counts as a read, so this can be
  // compared with the number of successful calls.
  static std::size_t served(const RecordingBuffer<TimedLong>& buffer) {
    return static_cast<std::size_t>(buffer.reads());
  }
};

template <class Kind>
class ProviderLifecycle : public ::testing::Test {};
using Kinds = ::testing::Types<InKind, OutKind>;
class KindNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same<T, InKind>::value ? "InPort" : "OutPort";
  }
};
TYPED_TEST_SUITE(ProviderLifecycle, Kinds, KindNames);

// Only OBJECT_NOT_EXIST gives true. A call that returns and one that raises another CORBA
// exception both give false, so a time-out or a broken connection is not taken for a withdrawn
// object.
bool raisesObjectNotExist(const std::function<void()>& call) {
  try {
    call();
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
    return true;
  } catch (const CORBA::Exception&) {
  }
  return false;
}

TYPED_TEST(ProviderLifecycle, ReleaseWithdrawsTheObjectAndFreesTheServant) {
  RecordingBuffer<TimedLong> buffer;
  std::atomic<int> destroyed{0};
  auto* provider = new Counted<typename TypeParam::Provider>(buffer, destroyed);
  typename TypeParam::Ref ref = referenceOf(*provider);
  TypeParam::call(ref);

  provider->deactivate();
  provider->deactivate();
  EXPECT_TRUE(raisesObjectNotExist([&] { TypeParam::call(ref); }));
  EXPECT_EQ(destroyed.load(), 0);

  provider->release();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_TRUE(raisesObjectNotExist([&] { TypeParam::call(ref); }));
}

TYPED_TEST(ProviderLifecycle, ReleaseReturnsOnlyAfterTheCallInFlight) {
  RecordingBuffer<TimedLong> buffer;
  std::atomic<int> destroyed{0};
  auto* provider = new Counted<typename TypeParam::Provider>(buffer, destroyed);
  typename TypeParam::Ref ref = referenceOf(*provider);

  // Closed before the caller starts, so its call is held inside the buffer for as long as the test
  // needs.
  buffer.closeGate();
  std::atomic<bool> callReturned{false};
  std::thread caller([&] {
    TypeParam::call(ref);
    callReturned = true;
  });
  // Waits until the call is inside the buffer. A thread that had merely started could still be
  // shut out by deactivate().
  ASSERT_TRUE(porttest::waitUntil([&] { return buffer.callsInFlight() == 1; }));

  // Withdrawn at once for new calls, while the one in flight goes on. (A
  // call that got through would wait at the gate: let it go after 10 s.)
  provider->deactivate();
  // On a thread of its own, so a probe that gets through and waits at the gate cannot block the
  // test.
  auto probe = std::async(std::launch::async,
                          [&] { return raisesObjectNotExist([&] { TypeParam::call(ref); }); });
  const bool probeReturned = probe.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(probeReturned);
  // Without this the get() below would wait for ever on a probe held at the gate.
  if (!probeReturned) buffer.openGate();
  EXPECT_TRUE(probe.get());
  EXPECT_EQ(buffer.callsInFlight(), probeReturned ? 1 : 0);

  std::atomic<bool> releasing{false};
  std::atomic<bool> callDoneAtRelease{false};
  // release() has to wait for the held call, so it needs its own thread: the test thread must stay
  // free to open the gate. The flag is copied right after release() returns and records whether
  // the call had finished by then.
  std::thread releaser([&] {
    releasing = true;
    provider->release();
    callDoneAtRelease = callReturned.load();
  });
  ASSERT_TRUE(porttest::waitUntil([&] { return releasing.load(); }));
  // With the gate closed the call is still inside the servant, so freeing it now would pull the
  // object from under a running call.
  EXPECT_EQ(destroyed.load(), 0);

  buffer.openGate();
  caller.join();
  releaser.join();
  EXPECT_TRUE(callDoneAtRelease.load());
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(buffer.callsInFlight(), 0);
}

// Calls through the reference in this process are dispatched by the ORB
// straight to the servant, and it keeps doing so while it deactivates an
// object that still has calls under way: the provider itself must shut
// them out.
TYPED_TEST(ProviderLifecycle, ReleaseUnderConcurrentCallsLeavesTheBufferUntouched) {
  // On the heap so that it can be destroyed in the middle of the test, while callers are still
  // running.
  auto buffer = std::make_unique<RecordingBuffer<TimedLong>>();
  auto* provider = new typename TypeParam::Provider(*buffer);
  typename TypeParam::Ref ref = referenceOf(*provider);

  constexpr int kThreads = 8;
  std::atomic<std::size_t> succeeded{0};
  std::atomic<int> withdrawn{0};
  std::vector<std::thread> callers;
  // Bounds the loop: were the provider never withdrawn, the threads would still end and the
  // withdrawn count would fall short of 8.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < kThreads; ++i) {
    callers.emplace_back([&] {
      while (std::chrono::steady_clock::now() < deadline) {
        try {
          TypeParam::call(ref);
          ++succeeded;
        } catch (const CORBA::OBJECT_NOT_EXIST&) {
          ++withdrawn;
          return;
        } catch (const CORBA::Exception&) {
          return;
        }
      }
    });
  }
  // Makes sure that calls are flowing before the release, so that it is likely to meet some under
  // way.
  ASSERT_TRUE(porttest::waitUntil([&] { return TypeParam::served(*buffer) >= 1000; }));

  provider->release();
  // Read after release() has returned and before the buffer goes. From here on the number must not
  // change, which the final comparison relies on.
  const std::size_t served = TypeParam::served(*buffer);
  EXPECT_EQ(buffer->callsInFlight(), 0);
  buffer.reset();  // any call that reached it from now on is a use after free

  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(withdrawn.load(), kThreads);
  // The two counts are kept on opposite sides. If a call reached the buffer but then raised,
  // `succeeded` would be lower; if one returned normally without reaching the buffer, or after
  // `served` was read, it would be higher.
  EXPECT_EQ(succeeded.load(), served);
}

// A derived provider whose own construction fails once the provider part
// is built and active.
template <class Base>
class FailingProvider : public Base {
 public:
  FailingProvider(RTC::BufferBase<TimedLong>& buffer, CORBA::Object_var& leakedRef) : Base(buffer) {
    // The _var from referenceOf releases its reference at the end of this statement, so the caller
    // gets a duplicate of its own.
    leakedRef = CORBA::Object::_duplicate(referenceOf(*this).in());
    // Throwing here destroys the finished Base part and frees the memory, without release() and
    // without this class's own destructor. So Base's destructor is what has to take the object out
    // of the POA.
    throw std::runtime_error("derived part failed");
  }
};

TYPED_TEST(ProviderLifecycle, FailedConstructionLeavesThePoaBeforeTheMemoryGoes) {
  RecordingBuffer<TimedLong> buffer;
  CORBA::Object_var leaked;
  EXPECT_THROW(new FailingProvider<typename TypeParam::Provider>(buffer, leaked),
               std::runtime_error);
  // Shows that the provider was active and had handed out its reference before it failed;
  // otherwise the check below would prove nothing.
  ASSERT_FALSE(CORBA::is_nil(leaked.in()));

  // A call through a reference handed out before the failure must find no
  // object, rather than a servant whose memory is gone.
  typename TypeParam::Ref ref = TypeParam::Interface::_narrow(leaked.in());
  EXPECT_TRUE(raisesObjectNotExist([&] { TypeParam::call(ref); }));
  EXPECT_TRUE(buffer.written().empty());
}

}  // namespace
