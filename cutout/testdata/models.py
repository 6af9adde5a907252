"""Tiny matting models for the cut-out suites (/usr/bin/python3 with onnx).

make OUT KIND   writes an ONNX model of one kind:
  inverse        [1, 3, 8, 8] in; logits -20 * (mean over R, G, B) out, so the
                 fixture's bright subject comes out as background and its
                 dark background as subject
  open_inverse   the same with the picture's side left open: [1, 3, H, W]
  gray_input     a [1, 1, 8, 8] input: not a picture model
  flat_output    a [1, 64] output: not a mask
"""
import sys

import onnx
from onnx import TensorProto, helper


def model(kind):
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
    if kind == "flat_output":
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
