"""Values written to the wrong port, or wrong for their port: the typed
relay (components/typed_relay.py) writes each when asked by its key and
reports what the write raised; test_sample_types.py checks the report."""

import tavrin

# key: (port, value maker, what the write raises)
PROBES = {
    "other struct": ("out_TimedDouble", lambda: tavrin.TimedLong(data=1),
                     "TypeError: port 'out_TimedDouble' carries RTC::TimedDouble, not RTC::TimedLong"),
    "bare number": ("out_TimedDouble", lambda: 2.5,
                    "TypeError: port 'out_TimedDouble' carries RTC::TimedDouble, not float"),
    "user type on a kit port": ("out_TimedPose2D", lambda: tavrin.sample_class("PyLab::Scan")(),
                                "TypeError: port 'out_TimedPose2D' carries RTC::TimedPose2D, not PyLab::Scan"),
    "field of another kind": ("out_TimedLong", lambda: {"data": "seven"},
                              "TypeError: port 'out_TimedLong': field 'data' takes long, not str"),
    "nested field": ("out_TimedPose2D", lambda: tavrin.TimedPose2D(data=tavrin.Time()),
                     "TypeError: port 'out_TimedPose2D': field 'data' takes RTC::Pose2D, not RTC::Time"),
    "out of range": ("out_TimedLong", lambda: {"data": 2 ** 40},
                     "ValueError: port 'out_TimedLong': field 'data' 1099511627776 does not fit long"),
    "unknown field": ("out_TimedString", lambda: {"text": "x"},
                      "TypeError: port 'out_TimedString': the sample has no field 'text' "
                      "(RTC::TimedString has tm, data)"),
    "enum member": ("out_Scan", lambda: {"quality": "SHINY"},
                    "ValueError: port 'out_Scan': field 'quality' 'SHINY' is no member of "
                    "PyLab::Grade (GOOD, NOISY, BAD)"),
    "struct in a sequence": ("out_Scan", lambda: {"points": [{"x": 1.0}, {"x": "a"}]},
                             "TypeError: port 'out_Scan': field 'points[1].x' takes double, not str"),
    "array length": ("out_Scan", lambda: {"counts": [1, 2]},
                     "ValueError: port 'out_Scan': field 'counts' takes 3 elements, not 2"),
    "sequence of numbers": ("out_TimedDoubleSeq", lambda: {"data": [1.0, None]},
                            "TypeError: port 'out_TimedDoubleSeq': field 'data[1]' takes double, not NoneType"),
}
