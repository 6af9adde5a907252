// Usage statistics and error reports.
import { invoke } from '../ipc';

export function getTelemetryEnabled(): Promise<boolean> {
  return invoke('get_telemetry_enabled');
}

export function setTelemetryEnabled(enabled: boolean): Promise<null> {
  return invoke('set_telemetry_enabled', { enabled });
}

export function reportError(context: string, message: string): Promise<null> {
  return invoke('report_error', { context, message });
}

export function usageTouch(): Promise<null> {
  return invoke('usage_touch');
}

export function logUsage(event: string, payload: string): Promise<null> {
  return invoke('log_usage', { event, payload });
}
