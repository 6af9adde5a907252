"""The learned cut-out benchmark's matting model (/usr/bin/python3 with onnx
and numpy): a small conv net at the model's input size, made at bench time.

make OUT   float32 image [1, 3, 1024, 1024] in; three 3x3 convolutions
           (3 -> 8 -> 8 -> 1, ReLU between) out as logits [1, 1, 1024, 1024]:
           ten times the blurred red plane, so the bench picture's magenta
           subject on green comes out as the subject, as a trained model's
           would.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIDE = 1024


def model():
    rnd = np.random.default_rng(7)
    # 8 blurs of the red plane (a little noise on the other planes), lifted
    # above zero so the ReLU keeps them whole.
    w1 = np.zeros((8, 3, 3, 3), np.float32)
    w1[:, 0] = 1.0 / 9
    w1[:, 1:] = rnd.normal(0, 1e-3, (8, 2, 3, 3))
    b1 = np.full(8, 3.0, np.float32)
    w2 = np.zeros((8, 8, 3, 3), np.float32)
    for c in range(8):
        w2[c, c, 1, 1] = 1.0
    b2 = np.zeros(8, np.float32)
    w3 = np.zeros((1, 8, 3, 3), np.float32)
    w3[0, :, 1, 1] = 10.0 / 8
    b3 = np.array([-30.0], np.float32)
    inits = [numpy_helper.from_array(a, n) for a, n in
             [(w1, "w1"), (b1, "b1"), (w2, "w2"), (b2, "b2"), (w3, "w3"), (b3, "b3")]]
    conv = dict(kernel_shape=[3, 3], pads=[1, 1, 1, 1])
    nodes = [
        helper.make_node("Conv", ["image", "w1", "b1"], ["c1"], **conv),
        helper.make_node("Relu", ["c1"], ["r1"]),
        helper.make_node("Conv", ["r1", "w2", "b2"], ["c2"], **conv),
        helper.make_node("Relu", ["c2"], ["r2"]),
        helper.make_node("Conv", ["r2", "w3", "b3"], ["logits"], **conv),
    ]
    x = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, SIDE, SIDE])
    y = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, 1, SIDE, SIDE])
    m = helper.make_model(helper.make_graph(nodes, "matting", [x], [y], inits),
                          opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    return m


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "make":
        sys.exit(__doc__)
    onnx.save(model(), sys.argv[2])
