#!/usr/bin/python3
"""Writes a tiny privacy-filter model folder for tests.

Usage: make-test-model.py OUTPUT_FOLDER [--classes N] [--output-type float16]
                          [--output-shape flat|batch2]

The folder gets model_q4.onnx (weights in model_q4.onnx_data), tokenizer.json and
config.json. The model has the real inputs and output (input_ids and attention_mask,
int64 [1, n]; logits, float32 [1, n, 33]); its logits come from a per-token table:
digit tokens lean to the begin, inside and end labels of "private_phone", the tokens
" Varu" and " Zada" to the begin and end labels of "private_person", every other
token to "O". Masked-out positions score 0 everywhere.

The options make broken models for tests: --classes gives the output that many classes
(config.json keeps its 33 labels), --output-type float16 half-precision logits,
--output-shape flat logits of shape [n, C] and batch2 of shape [2, n, C].
"""

import argparse
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

ENTITIES = ["account_number", "private_address", "private_date", "private_email",
            "private_person", "private_phone", "private_url", "secret"]
LABELS = ["O"] + [tag + "-" + e for e in ENTITIES for tag in ("B", "I", "E", "S")]
NAMES = ["Varu", "Zada"]

SPLIT = ("[^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]*[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]+"
         "(?i:'s|'t|'re|'ve|'m|'ll|'d)?"
         "|[^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]+[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]*"
         "(?i:'s|'t|'re|'ve|'m|'ll|'d)?"
         "|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n/]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+")


def byte_alphabet():
    """GPT-2's byte-to-character table."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAC + 1)) + list(range(0xAE, 0xFF + 1))
    table = {}
    extra = 0
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(256 + extra)
            extra += 1
    return table


def tokenizer():
    alphabet = byte_alphabet()
    vocab = {alphabet[b]: b for b in range(256)}
    space = alphabet[ord(" ")]
    # Merges in both accepted forms: a pair of strings, and one string with a blank.
    merges = [[space, "t"], "h e", space + "t he", ["1", "2"]]
    for merge in merges:
        left, right = merge if isinstance(merge, list) else merge.split(" ", 1)
        for text in (left, right, left + right):
            if text not in vocab:
                vocab[text] = len(vocab)
    added = [{"id": len(vocab), "content": "<|endoftext|>", "single_word": False, "lstrip": False,
              "rstrip": False, "normalized": False, "special": True},
             {"id": len(vocab) + 1, "content": "<|redacted|>", "single_word": False, "lstrip": False,
              "rstrip": False, "normalized": False, "special": True}]
    # Whole-word tokens for the two name parts, numbered after the added tokens.
    for name in NAMES:
        word = space + name
        for end in range(2, len(word) + 1):
            merges.append([word[:end - 1], word[end - 1]])
            vocab[word[:end]] = len(vocab) + len(added)
    data = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": None,
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": SPLIT}, "behavior": "Isolated", "invert": False},
            {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": False},
        ]},
        "post_processor": None,
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": False,
                  "ignore_merges": False, "vocab": vocab, "merges": merges},
    }
    return data, len(vocab) + len(added), vocab, space


def logit_table(rows, vocab, space, classes):
    table = np.zeros((rows, len(LABELS)), dtype=np.float32)
    table[:, 0] = 5.0
    phone = LABELS.index("B-private_phone")
    for text, token in vocab.items():
        if text and all(c.isdigit() for c in text):
            table[token, 0] = 0.0
            table[token, phone:phone + 3] = 5.0
    for name, label in zip(NAMES, ("B-private_person", "E-private_person")):
        token = vocab[space + name]
        table[token, 0] = 0.0
        table[token, LABELS.index(label)] = 5.0
    return np.ascontiguousarray(table[:, :classes])


def model(table, output_type, output_shape):
    classes = table.shape[1]
    weights = numpy_helper.from_array(table, name="token_logits")
    nodes = [
        helper.make_node("Gather", ["token_logits", "input_ids"], ["gathered"], axis=0),
        helper.make_node("Cast", ["attention_mask"], ["mask_float"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_float", "last_axis"], ["mask_column"]),
        helper.make_node("Mul", ["gathered", "mask_column"], ["scores"]),
    ]
    axis = numpy_helper.from_array(np.array([2], dtype=np.int64), name="last_axis")
    initializers = [weights, axis]
    shape = [1, "sequence", classes]
    if output_shape == "flat":
        initializers.append(numpy_helper.from_array(np.array([0], dtype=np.int64), name="first_axis"))
        nodes.append(helper.make_node("Squeeze", ["scores", "first_axis"], ["shaped"]))
        shape = ["sequence", classes]
    elif output_shape == "batch2":
        nodes.append(helper.make_node("Concat", ["scores", "scores"], ["shaped"], axis=0))
        shape = [2, "sequence", classes]
    else:
        nodes.append(helper.make_node("Identity", ["scores"], ["shaped"]))
    element = TensorProto.FLOAT16 if output_type == "float16" else TensorProto.FLOAT
    nodes.append(helper.make_node("Cast", ["shaped"], ["logits"], to=element))
    graph = helper.make_graph(
        nodes, "privacy_filter_test",
        inputs=[helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "sequence"]),
                helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "sequence"])],
        outputs=[helper.make_tensor_value_info("logits", element, shape)],
        initializer=initializers)
    built = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="tarnwick-tests")
    built.ir_version = 7
    return built


def main():
    parser = argparse.ArgumentParser(description="Writes a tiny privacy-filter model folder for tests.")
    parser.add_argument("folder")
    parser.add_argument("--classes", type=int, default=len(LABELS))
    parser.add_argument("--output-type", choices=["float", "float16"], default="float")
    parser.add_argument("--output-shape", choices=["full", "flat", "batch2"], default="full")
    options = parser.parse_args()
    if not 0 <= options.classes <= len(LABELS):
        parser.error("--classes must be between 0 and %d" % len(LABELS))
    folder = options.folder
    os.makedirs(folder, exist_ok=True)
    data, rows, vocab, space = tokenizer()
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as out:
        json.dump(data, out, ensure_ascii=False)
    with open(os.path.join(folder, "config.json"), "w", encoding="utf-8") as out:
        json.dump({"architectures": ["TokenClassification"],
                   "id2label": {str(i): label for i, label in enumerate(LABELS)}}, out)
    path = os.path.join(folder, "model_q4.onnx")
    table = logit_table(rows, vocab, space, options.classes)
    onnx.save_model(model(table, options.output_type, options.output_shape), path, save_as_external_data=True,
                    all_tensors_to_one_file=True, location="model_q4.onnx_data", size_threshold=1024)
    onnx.checker.check_model(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
