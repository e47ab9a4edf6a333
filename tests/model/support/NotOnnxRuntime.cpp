// A shared library that is not ONNX Runtime: it exports no "OrtGetApiBase".

extern "C" int tarnwick_not_ort() {
    return 0;
}
