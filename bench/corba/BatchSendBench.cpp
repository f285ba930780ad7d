// How a batch connection's calls can leave the writer's thread: a benchmark
// source that writes from one thread into a queue of its own, whose batches
// go to a bench_corba_sink (--ior-file ... --batch) one call at a time,
// either
//   --mode thread: made by a thread of the connection's own with the
//     synchronous put_batch, which sends the next batch as soon as the
//     answer comes and sleeps only while nothing is queued (what the
//     component's CORBA batch transport does), or
//   --mode ami: made with the ORB's asynchronous method invocation,
//     sendc_put_batch with a reply handler (stubs from omniidl -Wbami),
//     the next batch sent from the handler's upcall.
// Same queue, same payload, same sink: only the way the call is made
// differs. The source speaks the harness protocol (READY, go, RESULT) and
// adds to its result the CPU time of the writing thread (the harness's
// loop included) and of the whole process per sample.
//
//   bench_batch_send --mode thread|ami --sink-ior FILE [source options]
#include <time.h>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include <BasicDataType.hh>
#include <DataPort.hh>

#include "bench/harness/SourceLoop.h"
#include "bench/harness/StartGate.h"

namespace {

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The samples written and not yet handed to a call, and whether a call is
// out. The way the call is made is the subclass's.
class Pipeline {
 public:
  virtual ~Pipeline() = default;

  void write(const bench::WireSample& s) {
    RTC::TimedLong sample;
    sample.tm.sec = s.sec;
    sample.tm.nsec = s.nsec;
    sample.data = s.data;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_queue.push_back(sample);
    if (m_inFlight) return;
    m_inFlight = true;
    RTC::TimedLongSeq* batch = take();
    lock.unlock();
    start(batch);
  }

  // Until every sample written has been answered.
  void drain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_inFlight && m_queue.empty(); });
  }

 protected:
  // Sends `batch` (owned from here) without waiting for the answer, which
  // comes back through answered().
  virtual void start(RTC::TimedLongSeq* batch) = 0;

  // The answer to the batch out: the next batch to send, or null.
  RTC::TimedLongSeq* answered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty()) {
      m_inFlight = false;
      m_idle.notify_all();
      return nullptr;
    }
    return take();
  }

 private:
  RTC::TimedLongSeq* take() {
    const auto n = static_cast<CORBA::ULong>(std::min<std::size_t>(m_queue.size(), 1024));
    auto* batch = new RTC::TimedLongSeq(n);
    batch->length(n);
    std::copy_n(m_queue.begin(), n, &(*batch)[0]);
    m_queue.erase(m_queue.begin(), m_queue.begin() + n);
    return batch;
  }

  std::mutex m_mutex;
  std::condition_variable m_idle;
  std::vector<RTC::TimedLong> m_queue;
  bool m_inFlight = false;
};

// A thread of the connection's own makes each call.
class ThreadPipeline : public Pipeline {
 public:
  explicit ThreadPipeline(RTC::InPortAnyBatch_ptr peer)
      : m_peer(RTC::InPortAnyBatch::_duplicate(peer)), m_thread([this] { run(); }) {}
  ~ThreadPipeline() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

 protected:
  void start(RTC::TimedLongSeq* batch) override {
    bool sleeping;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_next = batch;
      sleeping = m_sleeping;
    }
    if (sleeping) m_wake.notify_one();
  }

 private:
  void run() {
    for (;;) {
      RTC::TimedLongSeq* batch;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_sleeping = true;
        m_wake.wait(lock, [this] { return m_next != nullptr || m_stop; });
        m_sleeping = false;
        if (m_stop) return;
        batch = m_next;
        m_next = nullptr;
      }
      while (batch != nullptr) {
        CORBA::Any any;
        any <<= batch;  // owns it
        try {
          m_peer->put_batch(any);
        } catch (const CORBA::Exception& e) {
          std::cerr << "bench_batch_send: put_batch: " << e._name() << "\n";
        }
        batch = answered();
      }
    }
  }

  RTC::InPortAnyBatch_var m_peer;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  RTC::TimedLongSeq* m_next = nullptr;
  bool m_sleeping = false;
  bool m_stop = false;
  std::thread m_thread;
};

// The ORB's asynchronous calls: sendc_put_batch, answered in the reply
// handler, which sends the next batch itself.
class AmiPipeline : public Pipeline, public POA_RTC::AMI_InPortAnyBatchHandler {
 public:
  AmiPipeline(RTC::InPortAnyBatch_ptr peer, PortableServer::POA_ptr poa)
      : m_peer(RTC::InPortAnyBatch::_duplicate(peer)) {
    PortableServer::ObjectId_var id = poa->activate_object(this);
    CORBA::Object_var ref = poa->id_to_reference(id);
    m_handler = RTC::AMI_InPortAnyBatchHandler::_narrow(ref);
  }

  void put_batch() override { next(); }
  void put_batch_excep(Messaging::ExceptionHolder* holder) override {
    try {
      holder->raise_exception();
    } catch (const CORBA::Exception& e) {
      std::cerr << "bench_batch_send: sendc_put_batch: " << e._name() << "\n";
    }
    next();
  }
  void put() override {}
  void put_excep(Messaging::ExceptionHolder*) override {}

 protected:
  void start(RTC::TimedLongSeq* batch) override {
    CORBA::Any any;
    any <<= batch;
    m_peer->sendc_put_batch(m_handler.in(), any);
  }

 private:
  void next() {
    if (RTC::TimedLongSeq* batch = answered()) start(batch);
  }

  RTC::InPortAnyBatch_var m_peer;
  RTC::AMI_InPortAnyBatchHandler_var m_handler;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("batch send benchmark source: a connection thread against the ORB's AMI");
  bench::SourceOptions options;
  options.addTo(app);
  std::string mode = "thread";
  std::string sinkIor;
  app.add_option("--mode", mode, "thread or ami")->check(CLI::IsMember({"thread", "ami"}));
  app.add_option("--sink-ior", sinkIor, "file with the sink's InPortAnyBatch IOR")->required();
  CLI11_PARSE(app, argc, argv);

  int orbArgc = 3;
  const char* orbArgv[] = {"bench_batch_send", "-ORBendPoint", "giop:tcp:127.0.0.1:", nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, const_cast<char**>(orbArgv));
  try {
    CORBA::Object_var poaObject = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(poaObject);
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();

    std::ifstream in(sinkIor);
    std::string ior;
    std::getline(in, ior);
    CORBA::Object_var object = orb->string_to_object(ior.c_str());
    RTC::InPortAnyBatch_var peer = RTC::InPortAnyBatch::_narrow(object);
    if (CORBA::is_nil(peer)) {
      std::cerr << "bench_batch_send: " << sinkIor << " names no InPortAnyBatch\n";
      return 1;
    }

    Pipeline* pipeline = nullptr;
    PortableServer::ServantBase_var amiOwner;
    ThreadPipeline* threads = nullptr;
    if (mode == "ami") {
      auto* ami = new AmiPipeline(peer, poa);
      amiOwner = ami;
      pipeline = ami;
    } else {
      threads = new ThreadPipeline(peer);
      pipeline = threads;
    }

    bench::SourceLoop loop(options);
    // From READY on (the loop's wait for "go" costs no CPU) to the last
    // write's return, and for the process to the last answer.
    const double threadBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    nlohmann::json result = loop.run([&](const bench::WireSample& s) {
      pipeline->write(s);
      return true;
    });
    const double threadCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadBefore;
    pipeline->drain();
    const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
    const double sent = std::max(1.0, result.value("sent", 1.0));
    result["mode"] = mode;
    result["writer_thread_cpu_us_per_sample"] = threadCpu * 1e6 / sent;
    result["process_cpu_us_per_sample"] = processCpu * 1e6 / sent;
    bench::StartGate::announceResult(result);
    bench::StartGate::awaitStop();
    delete threads;
    orb->destroy();
  } catch (const CORBA::Exception& e) {
    std::cerr << "bench_batch_send: CORBA exception " << e._name() << "\n";
    return 1;
  }
  return 0;
}
