// Building property entries and appending them to property lists.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "OrbFixture.h"
#include "TransportTestSupport.h"
#include "dataport/port/CORBA_SeqUtil.h"
#include "dataport/port/NVUtil.h"

namespace {

using transporttest::ServedInPort;
using transporttest::ServedOutPort;

// Gives the text of an entry for comparison. Extraction from the Any fails when it holds another
// type, and the marker returned then shows up in the failed expectation. The extracted pointer
// still belongs to the Any, so the text is copied into the returned string.
std::string stringValue(const SDOPackage::NameValue& nv) {
  const char* text = nullptr;
  if (!(nv.value >>= text)) return "<not a string>";
  return text;
}

TEST(NewNV, StringEntryKeepsItsOwnCopyOfNameAndValue) {
  std::unique_ptr<char[]> name(new char[32]);
  std::unique_ptr<char[]> value(new char[32]);
  std::strcpy(name.get(), "port.port_type");
  std::strcpy(value.get(), "DataInPort");

  // get() returns a char*; the cast passes the value as const char*.
  SDOPackage::NameValue nv = NVUtil::newNV(name.get(), static_cast<const char*>(value.get()));
  // Overwriting and then freeing both buffers exposes an entry that kept a pointer: it would no
  // longer read as the original text.
  std::strcpy(name.get(), "overwritten");
  std::strcpy(value.get(), "overwritten");
  name.reset();
  value.reset();

  EXPECT_STREQ(static_cast<const char*>(nv.name), "port.port_type");
  EXPECT_EQ(stringValue(nv), "DataInPort");
}

TEST(NewNV, StringLiteralEntryIsAnUnboundedString) {
  SDOPackage::NameValue nv = NVUtil::newNV("port.port_type", "DataOutPort");
  // type() hands over a TypeCode reference, which the _var releases.
  CORBA::TypeCode_var type = nv.value.type();
  EXPECT_TRUE(type->equivalent(CORBA::_tc_string));
  EXPECT_EQ(stringValue(nv), "DataOutPort");
}

TEST(NewNV, ReferenceEntryTakesOneReferenceOfItsOwnAndLeavesTheCallersAlone) {
  ServedInPort port;
  RTC::InPortAny_ptr ref = port.ref();
  // The port may hold references of its own, so the test compares against this starting count and
  // not a fixed number.
  const int before = orbtest::objrefCount(ref);
  {
    SDOPackage::NameValue nv = NVUtil::newNV("dataport.corba_any.inport_ref", ref);
    EXPECT_EQ(orbtest::objrefCount(ref), before + 1);

    // The Any keeps ownership of an object reference extracted this way, so held is a plain _ptr
    // and must not be released.
    RTC::InPortAny_ptr held = RTC::InPortAny::_nil();
    ASSERT_TRUE(nv.value >>= held);
    EXPECT_TRUE(held->_is_equivalent(ref));
    CORBA::TypeCode_var type = nv.value.type();
    EXPECT_TRUE(type->equivalent(RTC::_tc_InPortAny));
  }
  // The entry died with the block and must have given back its one reference.
  EXPECT_EQ(orbtest::objrefCount(ref), before);
}

TEST(NewNV, HolderEntryLeavesTheHolderOwningWhatItOwned) {
  ServedOutPort port;
  // A _var releases what it is given, hence the duplicate. The count below is taken afterwards and
  // so includes the holder's own reference.
  RTC::OutPortAny_var holder = RTC::OutPortAny::_duplicate(port.ref());
  RTC::OutPortAny_ptr carried = holder.in();
  const int before = orbtest::objrefCount(carried);
  {
    SDOPackage::NameValue deduced = NVUtil::newNV("dataport.corba_any.outport_ref", holder);
    // An entry that took the reference over from the holder would leave the holder changed here.
    EXPECT_EQ(holder.in(), carried);
    EXPECT_EQ(orbtest::objrefCount(carried), before + 1);

    // The same with the holder type named, as the by-value instance.
    SDOPackage::NameValue named =
        NVUtil::newNV<RTC::OutPortAny_var>("dataport.corba_any.outport_ref", holder);
    EXPECT_EQ(holder.in(), carried);
    EXPECT_EQ(orbtest::objrefCount(carried), before + 2);

    // Pointers are listed because an initializer list of values would copy the entries, and their
    // Anys with them.
    for (const SDOPackage::NameValue* nv : {&deduced, &named}) {
      RTC::OutPortAny_ptr held = RTC::OutPortAny::_nil();
      ASSERT_TRUE(nv->value >>= held);
      EXPECT_TRUE(held->_is_equivalent(carried));
    }
  }
  EXPECT_EQ(orbtest::objrefCount(carried), before);
}

// Builds a list of string entries in the order given, repeated names included.
SDOPackage::NVList listOf(std::initializer_list<std::pair<const char*, const char*>> entries) {
  SDOPackage::NVList list;
  for (const auto& entry : entries)
    CORBA_SeqUtil::push_back(list, NVUtil::newNV(entry.first, entry.second));
  return list;
}

TEST(PushBack, AppendsOneEntryAfterTheExistingOnesInOrder) {
  struct Case {
    std::size_t initial;
  };
  // With 0 the loops below do nothing and "added" lands at index 0; with 3 it lands at index 3,
  // behind key.0 to key.2.
  for (const Case c : {Case{0}, Case{1}, Case{3}}) {
    SCOPED_TRACE("initial length " + std::to_string(c.initial));
    SDOPackage::NVList list;
    for (std::size_t i = 0; i < c.initial; ++i) {
      const std::string name = "key." + std::to_string(i);
      const std::string value = "value." + std::to_string(i);
      CORBA_SeqUtil::push_back(list, NVUtil::newNV(name.c_str(), value.c_str()));
    }
    CORBA_SeqUtil::push_back(list, NVUtil::newNV("added", "last"));

    ASSERT_EQ(list.length(), c.initial + 1);
    // Growing a sequence can move its elements to a new buffer, so the earlier entries are checked
    // again after the last append.
    for (CORBA::ULong i = 0; i < c.initial; ++i) {
      EXPECT_EQ(std::string(list[i].name), "key." + std::to_string(i));
      EXPECT_EQ(stringValue(list[i]), "value." + std::to_string(i));
    }
    EXPECT_STREQ(static_cast<const char*>(list[c.initial].name), "added");
    EXPECT_EQ(stringValue(list[c.initial]), "last");
  }
}

TEST(PushBack, EntryOutlivesTheElementPassedIn) {
  SDOPackage::NVList list;
  {
    auto element = std::make_unique<SDOPackage::NameValue>(NVUtil::newNV("name", "value"));
    CORBA_SeqUtil::push_back(list, *element);
    // Assigning a char* to a CORBA string member hands over ownership, so it needs a string_dup
    // copy.
    element->name = CORBA::string_dup("changed");
    element->value <<= "changed";
  }
  ASSERT_EQ(list.length(), 1u);
  EXPECT_STREQ(static_cast<const char*>(list[0].name), "name");
  EXPECT_EQ(stringValue(list[0]), "value");
}

TEST(PushBack, KeepsEntriesOfTheSameName) {
  SDOPackage::NVList list = listOf({{"dup", "first"}, {"dup", "second"}});
  ASSERT_EQ(list.length(), 2u);
  EXPECT_EQ(stringValue(list[0]), "first");
  EXPECT_EQ(stringValue(list[1]), "second");
  // Both entries match, and the index of the first is expected.
  EXPECT_EQ(NVUtil::find_index(list, "dup"), 0);
}

TEST(PushBack, ListEntryReachesTheObjectAndLeavesNoReferenceBehind) {
  ServedInPort port;
  RTC::InPortAny_ptr ref = port.ref();
  const int before = orbtest::objrefCount(ref);
  {
    SDOPackage::NVList list;
    CORBA_SeqUtil::push_back(list, NVUtil::newNV("dataport.corba_any.inport_ref", ref));
    // Copying an Any may keep the reference in marshalled form, so the
    // count while the list lives is the ORB's business; what it holds must
    // name the same object.
    CORBA::Object_var held;
    // to_object extracts the reference as a plain Object and passes ownership to held, which
    // releases it at the end of the block.
    ASSERT_TRUE(list[0].value >>= CORBA::Any::to_object(held.out()));
    EXPECT_TRUE(held->_is_equivalent(ref));
  }
  EXPECT_EQ(orbtest::objrefCount(ref), before);
}

TEST(FindObject, GivesTheReferenceUnderTheNameOrNil) {
  ServedInPort port;
  RTC::InPortAny_ptr ref = port.ref();
  SDOPackage::NVList list = listOf({{"text", "not a reference"}});
  // A nil reference stored under a name must give the same result as a name that is absent.
  CORBA_SeqUtil::push_back(list, NVUtil::newNV("nil", RTC::InPortAny::_nil()));
  CORBA_SeqUtil::push_back(list, NVUtil::newNV("port", ref));
  struct Case {
    const char* name;
    bool found;
  };
  for (const Case c : {Case{"port", true}, Case{"missing", false}, Case{"text", false},
                       Case{"nil", false}}) {
    SCOPED_TRACE(c.name);
    CORBA::Object_var obj = NVUtil::findObject(list, c.name);
    ASSERT_EQ(!CORBA::is_nil(obj.in()), c.found);
    if (c.found) {
      EXPECT_TRUE(obj->_is_equivalent(ref));
    }
  }
}

TEST(FindObject, TheCallerOwnsTheReferenceItGets) {
  ServedInPort port;
  RTC::InPortAny_ptr ref = port.ref();
  const int before = orbtest::objrefCount(ref);
  {
    SDOPackage::NVList list;
    CORBA_SeqUtil::push_back(list, NVUtil::newNV("port", ref));
    // Each pass releases the reference it got. Had findObject only lent it, three passes would
    // release three references too many, and the final count would not match.
    for (int i = 0; i < 3; ++i) {
      CORBA::Object_var obj = NVUtil::findObject(list, "port");
      ASSERT_FALSE(CORBA::is_nil(obj.in()));
    }
  }
  EXPECT_EQ(orbtest::objrefCount(ref), before);
}

}  // namespace
