// Placeholder of the readings tab of the script editor; the readings history replaces it.
export interface ReadingsTabProps {
  scriptId: number;
  // The reading to show first (the frame's focus), and whether it was just saved.
  readingId: number | null;
  fresh: boolean;
  // The number of readings after each load.
  onCount: (count: number) => void;
}

export function ReadingsTab({ scriptId }: ReadingsTabProps) {
  return <div className="qx-page-pending" data-script={scriptId} />;
}
