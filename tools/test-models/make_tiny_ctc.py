#!/usr/bin/python3
"""Writes a tiny NeMo-CTC-shaped ONNX model and its token list for recogniser tests.

The network ignores everything about speech except loudness: per frame it averages the 80 log-mel
bins and emits the word token when that average is above a threshold, blank otherwise. Greedy CTC
decoding then turns each loud stretch into one word and silence into an empty text, which is enough
to run the real recogniser library end to end with a model of a few hundred bytes.
"""
import argparse
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# Average log-mel energy (natural log) that separates speech from silence. Digital silence sits near
# log(float epsilon) = -15.9; synthesised speech at normal level is far above -8.
LOUDNESS_THRESHOLD = -8.0
SLOPE = 4.0
WORD = "\u2581word"


def build(out_dir):
    feats = helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", 80, "T"])
    length = helper.make_tensor_value_info("length", TensorProto.INT64, ["N"])
    logprobs = helper.make_tensor_value_info("logprobs", TensorProto.FLOAT, ["N", "T", 2])
    out_len = helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"])

    inits = [
        numpy_helper.from_array(np.array(LOUDNESS_THRESHOLD, dtype=np.float32), "threshold"),
        numpy_helper.from_array(np.array(SLOPE, dtype=np.float32), "slope"),
        numpy_helper.from_array(np.array([2], dtype=np.int64), "axis_last"),
    ]
    nodes = [
        # (N, 80, T) -> (N, 1, T) -> (N, T, 1)
        helper.make_node("ReduceMean", ["audio_signal"], ["mean"], axes=[1], keepdims=1),
        helper.make_node("Transpose", ["mean"], ["mean_t"], perm=[0, 2, 1]),
        helper.make_node("Sub", ["mean_t", "threshold"], ["above"]),
        helper.make_node("Mul", ["above", "slope"], ["word_logit"]),
        # Blank logit is zero on every frame.
        helper.make_node("Sub", ["word_logit", "word_logit"], ["blank_logit"]),
        helper.make_node("Concat", ["blank_logit", "word_logit"], ["logits"], axis=2),
        helper.make_node("LogSoftmax", ["logits"], ["logprobs"], axis=2),
        helper.make_node("Identity", ["length"], ["encoded_lengths"]),
    ]
    graph = helper.make_graph(nodes, "tiny_ctc", [feats, length], [logprobs, out_len], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="velmora-quilex-tests")
    model.ir_version = 8
    for key, value in {
        "model_type": "EncDecCTCModelBPE",
        "vocab_size": "2",
        "subsampling_factor": "1",
        "normalize_type": "",
    }.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value
    onnx.checker.check_model(model)

    os.makedirs(out_dir, exist_ok=True)
    onnx.save(model, os.path.join(out_dir, "model.int8.onnx"))
    with open(os.path.join(out_dir, "tokens.txt"), "w", encoding="utf-8") as f:
        f.write("<blk> 0\n")
        f.write(f"{WORD} 1\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    build(parser.parse_args().out_dir)
