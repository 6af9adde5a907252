class AceStepHandler:
    def __init__(self):
        self.ready = False

    def initialize_service(self, project_root, config_path, device, offload_to_cpu,
                           offload_dit_to_cpu, quantization):
        self.ready = True
        self.config_path = config_path
        return "DiT ready", True
