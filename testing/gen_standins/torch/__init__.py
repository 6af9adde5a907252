"""Stand-in for the parts of PyTorch the generation service calls."""
import os


class _Cuda:
    def is_available(self):
        return bool(os.environ.get("CV_FAKE_CUDA_TOTAL_GIB"))

    def get_device_name(self, index=0):
        return os.environ.get("CV_FAKE_CUDA_NAME", "NVIDIA GeForce RTX 4070")

    def mem_get_info(self):
        total = float(os.environ.get("CV_FAKE_CUDA_TOTAL_GIB", "0")) * 2 ** 30
        return total * 0.75, total

    def empty_cache(self):
        pass


cuda = _Cuda()
