"""Tiny matting models for the cut-out suites (/usr/bin/python3 with onnx).

make OUT KIND   writes an ONNX model of one kind:
  inverse        [1, 3, 8, 8] in; logits -20 * (mean over R, G, B) out, so the
                 fixture's bright subject comes out as background and its
                 dark background as subject
  open_inverse   the same with the picture's side left open: [1, 3, H, W]
  gray_input     a [1, 1, 8, 8] input: not a picture model
  flat_output    a [1, 64] output: not a mask
  conv1024       the benchmark's small conv net at a real model's input size:
                 [1, 3, 1024, 1024] in, three 3x3 convolutions (3 -> 8 -> 8 ->
                 1, ReLU between) out as logits [1, 1, 1024, 1024]: ten times
                 the blurred red plane, so the fixture's magenta subject on
                 green comes out as the subject

Upscale models (make OUT KIND as well), each twice the side of its input:
  up_open        [1, 3, H, W] in; the negative of the picture at twice its
                 side out (nearest), so a result the model did not make shows
  up_tile8       the same with the input fixed at [1, 3, 8, 8]
  up_same        [1, 3, 8, 8] in, [1, 3, 8, 8] out: not a 2x model
"""
import sys

import onnx
from onnx import TensorProto, helper


def conv1024():
    import numpy as np
    from onnx import numpy_helper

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
    w3 = np.zeros((1, 8, 3, 3), np.float32)
    w3[0, :, 1, 1] = 10.0 / 8
    arrays = {"w1": w1, "b1": b1, "w2": w2, "b2": np.zeros(8, np.float32), "w3": w3,
              "b3": np.array([-30.0], np.float32)}
    conv = dict(kernel_shape=[3, 3], pads=[1, 1, 1, 1])
    nodes = [
        helper.make_node("Conv", ["image", "w1", "b1"], ["c1"], **conv),
        helper.make_node("Relu", ["c1"], ["r1"]),
        helper.make_node("Conv", ["r1", "w2", "b2"], ["c2"], **conv),
        helper.make_node("Relu", ["c2"], ["r2"]),
        helper.make_node("Conv", ["r2", "w3", "b3"], ["logits"], **conv),
    ]
    side = [1024, 1024]
    inits = [numpy_helper.from_array(a, n) for n, a in arrays.items()]
    return nodes, inits, side, ("logits", [1, 1] + side)


def upscale(kind):
    side = ["H", "W"] if kind == "up_open" else [8, 8]
    out_side = ["H2", "W2"] if kind == "up_open" else [16, 16] if kind == "up_tile8" else [8, 8]
    x = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3] + side)
    one = helper.make_tensor("one", TensorProto.FLOAT, [1], [1.0])
    scales = helper.make_tensor("scales", TensorProto.FLOAT, [4],
                                [1, 1, 1, 1] if kind == "up_same" else [1, 1, 2, 2])
    nodes = [
        helper.make_node("Sub", ["one", "image"], ["negative"]),
        helper.make_node("Resize", ["negative", "", "scales"], ["big"], mode="nearest"),
    ]
    y = helper.make_tensor_value_info("big", TensorProto.FLOAT, [1, 3] + out_side)
    graph = helper.make_graph(nodes, "upscale", [x], [y], [one, scales])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    return m


def model(kind):
    if kind.startswith("up_"):
        return upscale(kind)
    channels = 1 if kind == "gray_input" else 3
    side = ["H", "W"] if kind == "open_inverse" else [8, 8]
    x = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, channels] + side)
    scale = helper.make_tensor("scale", TensorProto.FLOAT, [1], [-20.0])
    nodes = [
        helper.make_node("ReduceMean", ["image"], ["mean"], axes=[1], keepdims=1),
        helper.make_node("Mul", ["mean", "scale"], ["logits"]),
    ]
    out_name, out_shape = "logits", [1, 1] + side
    inits = [scale]
    if kind == "conv1024":
        nodes, inits, side, (out_name, out_shape) = conv1024()
        x = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, channels] + side)
    elif kind == "flat_output":
        shape = helper.make_tensor("shape", TensorProto.INT64, [2], [1, 64])
        inits.append(shape)
        nodes.append(helper.make_node("Reshape", ["logits", "shape"], ["flat"]))
        out_name, out_shape = "flat", [1, 64]
    y = helper.make_tensor_value_info(out_name, TensorProto.FLOAT, out_shape)
    graph = helper.make_graph(nodes, "matting", [x], [y], inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    return m


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "make":
        sys.exit(__doc__)
    onnx.save(model(sys.argv[3]), sys.argv[2])
