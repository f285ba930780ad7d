/*
 * Sorts the exception of a failed push into a peer that did not answer and one that refused the
 * sample.
 */
#include "middleware/connection/PushResult.h"

#include <omniORB4/CORBA.h>

namespace RTC {

PushResult PushResult::ofCurrentException() {
  try {
    // Rethrown to be sorted by type; the four specific handlers must stay ahead of their base,
    // CORBA::Exception.
    throw;
  } catch (const CORBA::COMM_FAILURE& e) {
    return {Outcome::Unreachable, e._name()};
  } catch (const CORBA::TRANSIENT& e) {
    return {Outcome::Unreachable, e._name()};
  } catch (const CORBA::OBJECT_NOT_EXIST& e) {
    return {Outcome::Unreachable, e._name()};
  } catch (const CORBA::TIMEOUT& e) {
    return {Outcome::Unreachable, e._name()};
  } catch (const CORBA::Exception& e) {
    return {Outcome::Refused, e._name()};
  } catch (const std::exception& e) {
    return {Outcome::Refused, e.what()};
  } catch (...) {
    return {Outcome::Refused, "unknown exception"};
  }
}

}  // namespace RTC
