class LLMHandler:
    def __init__(self):
        self.ready = False

    def initialize(self, checkpoints, lm_name, backend, device, offload):
        self.ready = True
        return "LM ready", True
