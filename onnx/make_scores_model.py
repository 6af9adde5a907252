"""Writes the search engine's scoring graph (aisearch_models.mjs holds its
bytes as kScoresModel): scores [b, n] = queries [b, d] x rows [d, n], the
queries as uint8 around 64 with one scale, the stored rows as int8 with a
scale per row (column here), through the runtime's MatMulIntegerToFloat.
Run with /usr/bin/python3 (Debian's python3-onnx); prints base64."""
import base64

import onnx
from onnx import TensorProto, helper

inputs = [
    helper.make_tensor_value_info("queries", TensorProto.UINT8, ["b", "d"]),
    helper.make_tensor_value_info("rows", TensorProto.INT8, ["d", "n"]),
    helper.make_tensor_value_info("query_scale", TensorProto.FLOAT, [1]),
    helper.make_tensor_value_info("row_scales", TensorProto.FLOAT, ["n"]),
    helper.make_tensor_value_info("query_zero", TensorProto.UINT8, [1]),
    helper.make_tensor_value_info("row_zeros", TensorProto.INT8, ["n"]),
]
scores = helper.make_tensor_value_info("scores", TensorProto.FLOAT, ["b", "n"])
node = helper.make_node("MatMulIntegerToFloat",
                        ["queries", "rows", "query_scale", "row_scales", "query_zero", "row_zeros"],
                        ["scores"], domain="com.microsoft")
graph = helper.make_graph([node], "scores", inputs, [scores])
model = helper.make_model(graph, producer_name="corvanta",
                          opset_imports=[helper.make_opsetid("", 13),
                                         helper.make_opsetid("com.microsoft", 1)])
model.ir_version = 8
print(base64.b64encode(model.SerializeToString()).decode())
