"""The relay of the benchmark on rospy (Debian's python3-rospy): subscribes
to --topic-in and publishes every message at once on --topic-out, with the
12-byte message the roscpp peers send (bench/peers/ros/TimedLongMsg.h),
tcpNoDelay as theirs. Says READY on standard output once the sink has
connected to it, as the roscpp relay does."""

import argparse
import struct
import sys
import time

import genpy
import rospy


class TimedLongMsg(genpy.Message):
    """bench_peers/TimedLongMsg: uint32 sec, uint32 nsec, int32 data."""

    _md5sum = "661ba0bb180e1c92f57c84839f4c5f8b"
    _type = "bench_peers/TimedLongMsg"
    _has_header = False
    _full_text = "uint32 sec\nuint32 nsec\nint32 data\n"
    __slots__ = ["sec", "nsec", "data"]
    _slot_types = ["uint32", "uint32", "int32"]
    _layout = struct.Struct("<IIi")

    def __init__(self, *args, **kwds):
        super().__init__(*args, **kwds)
        for name in self.__slots__:
            if getattr(self, name, None) is None:
                setattr(self, name, 0)

    def _get_types(self):
        return self._slot_types

    def serialize(self, buff):
        buff.write(self._layout.pack(self.sec, self.nsec, self.data))

    def deserialize(self, str_):
        self.sec, self.nsec, self.data = self._layout.unpack_from(str_, 0)
        return self


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--topic-in", required=True)
    ap.add_argument("--topic-out", required=True)
    args, _ = ap.parse_known_args(rospy.myargv(sys.argv)[1:])
    rospy.init_node("bench_rospy_relay", anonymous=True, disable_signals=True)
    pub = rospy.Publisher(args.topic_out, TimedLongMsg, queue_size=100000, tcp_nodelay=True)
    rospy.Subscriber(args.topic_in, TimedLongMsg, pub.publish, queue_size=100000,
                     tcp_nodelay=True)
    # Ready once the sink has connected, as the roscpp relay waits for it.
    while pub.get_num_connections() < 1 and not rospy.is_shutdown():
        time.sleep(0.001)
    print("READY", flush=True)
    rospy.spin()


if __name__ == "__main__":
    main()
