#ifndef TAVRIN_DATAPORT_INPORTCORBABATCHPROVIDER_H
#define TAVRIN_DATAPORT_INPORTCORBABATCHPROVIDER_H

#include "middleware/base/InternalHeader.h"

#include <mutex>

// The Any extractions of the sample types are global operators that
// argument-dependent lookup does not find: include them before the
// template.
#include <BasicDataType.hh>
#include <DataPort.hh>

#include "dataport/port/CORBA_SeqUtil.h"
#include "dataport/corba/InPortCorbaProvider.h"
#include "dataport/port/NVUtil.h"
#include "dataport/corba/SequenceAny.h"
#include "dataport/corba/SequenceOf.h"
#include "middleware/base/ObjectKeys.h"
#include "middleware/trace/WriteBatch.h"

namespace RTC {

// The in-port provider that also takes samples in batches: one object that
// serves put() (one sample, as InPortCorbaProvider) and put_batch() (a
// sequence of samples, oldest first) of RTC::InPortAnyBatch. It describes
// itself with interface type "CORBA_Any, CORBA_Any_Batch" and publishes its
// reference under "dataport.corba_any.inport_ref" to "CORBA_Any"
// connections and under "dataport.corba_any_batch.inport_ref" to
// "CORBA_Any_Batch" ones.
//
// put_batch() writes every sample into the buffer, in order, before it
// returns, inside one WriteBatch: the samples' trace output goes out in one
// write and connections that carry batches onwards send them together (a
// batch of one is written as put() writes its sample). An Any that holds
// anything but the sequence of DataType is dropped whole.
//
// Lifetime and threads as InPortCorbaProvider.
template <class DataType>
class InPortCorbaBatchProvider : public InPortCorbaProvider<DataType>,
                                 public virtual POA_RTC::InPortAnyBatch {
 public:
  using Sequence = typename SequenceOf<DataType>::type;

  explicit InPortCorbaBatchProvider(BufferBase<DataType>& buffer)
      : InPortCorbaProvider<DataType>(
            buffer, typename InPortCorbaProvider<DataType>::ActivatedByDerived{}) {
    this->setInterfaceType("CORBA_Any, CORBA_Any_Batch");
    CORBA::Object_var random = RTC::ObjectKeys::activate(this);
    RTC::InPortAnyBatch_var reference = CORBA::is_nil(random)
                                            ? POA_RTC::InPortAnyBatch::_this()
                                            : RTC::InPortAnyBatch::_narrow(random);
    this->adoptReference(reference._retn());
  }

  void put_batch(const CORBA::Any& samples) override {
    const ServantCallGate::Scope call(this->gate());
    const Sequence* batch = nullptr;
    if (!SequenceAny<DataType>::extract(samples, batch)) return;
    BufferBase<DataType>& target = this->buffer();
    if (batch->length() == 1) {
      // One sample, as put() writes it: nothing to group, no lock to share.
      WriteBatch scope(WriteBatch::Expect::One);
      target.write((*batch)[0]);
      scope.close();
      return;
    }
    WriteBatch scope;
    {
      // Batches that arrive together are written one after the other: their
      // samples would otherwise meet on every lock of the way (this port's
      // buffer, the ports the callbacks write into) once per sample. The
      // batch's own calls onwards go out in close(), after the lock.
      const std::lock_guard<std::mutex> oneBatchAtATime(m_batchMutex);
      for (CORBA::ULong i = 0; i < batch->length(); ++i) target.write((*batch)[i]);
    }
    scope.close();
  }

  // "CORBA_Any_Batch" connections get the reference under their own key;
  // the rest is the one-sample provider's.
  void publishInterface(SDOPackage::NVList& properties) override {
    if (!NVUtil::isStringValue(properties, "dataport.interface_type", "CORBA_Any_Batch")) {
      InPortCorbaProvider<DataType>::publishInterface(properties);
      return;
    }
    SDOPackage::NVList entries(this->m_properties);
    CORBA_SeqUtil::push_back(
        entries, NVUtil::newNV("dataport.corba_any_batch.inport_ref", this->reference()));
    NVUtil::append(properties, entries);
  }

 private:
  std::mutex m_batchMutex;
};

}  // namespace RTC

#endif
